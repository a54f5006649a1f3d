// A mutex that spins briefly before it blocks. The model's critical
// sections are a few hundred nanoseconds, while putting a thread to sleep
// and waking it costs tens of microseconds on many hosts; between the host
// thread, the firmware thread and the I/O workers, spinning first keeps a
// busy adapter free of system calls. Meets the Lockable requirements.
#pragma once

#include <mutex>

namespace adapter {

class SpinMutex {
public:
    void lock() {
        for (int i = 0; i < kSpins; ++i) {
            if (mutex_.try_lock()) return;
            __builtin_ia32_pause();
        }
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    static constexpr int kSpins = 4000;
    std::mutex mutex_;
};

}  // namespace adapter
