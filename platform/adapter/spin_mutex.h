// A mutex that spins briefly before it blocks. The model's critical
// sections are a few hundred nanoseconds, while putting a thread to sleep
// and waking it costs tens of microseconds on many hosts; between the host
// thread, the firmware thread and the I/O workers, spinning first keeps a
// busy adapter free of system calls. Spinning reads the lock word and tries
// to take it only when it looks free, so spinners do not fight over the
// cache line. Meets the Lockable requirements. Taking and letting go are
// sequentially consistent (free on x86, where every read-modify-write is),
// so a caller may order a flag of its own against them (Adapter::TryRunDue).
#pragma once

#include <atomic>

namespace adapter {

class SpinMutex {
  public:
    void lock()
    {
        int expected = kFree;
        if (state_.compare_exchange_strong(expected, kLocked))
            return;
        for (int i = 0; i < kSpins; ++i) {
            if (state_.load(std::memory_order_relaxed) == kFree) {
                expected = kFree;
                if (state_.compare_exchange_weak(expected, kLocked))
                    return;
            }
            __builtin_ia32_pause();
        }
        // Block: mark the lock contended so that unlock wakes a waiter.
        while (state_.exchange(kContended) != kFree)
            state_.wait(kContended);
    }
    bool try_lock()
    {
        int expected = kFree;
        return state_.compare_exchange_strong(expected, kLocked);
    }
    void unlock()
    {
        if (state_.exchange(kFree) == kContended)
            state_.notify_one();
    }

  private:
    static constexpr int kFree = 0, kLocked = 1, kContended = 2;
    static constexpr int kSpins = 4000;
    std::atomic<int> state_{kFree};
};

}  // namespace adapter
