// Spinning helpers of the real-time mode: a pause for busy loops, and a
// mutex that polls before it blocks.
#pragma once

#include <mutex>

namespace scsiport {

// One pause of a spin-wait: tells the core that this is a busy loop (it
// yields the pipeline to a hyperthread sibling and saves power).
inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// A mutex for short holds shared by the real-time threads (the adapter's
// lock around a callback or a queue operation, the physical memory map
// around a copy). A contended lock is polled for some tens of microseconds
// before the caller blocks: blocking and being woken costs far more than
// the usual wait, and a plain mutex blocks at once.
class ShortLock {
public:
    void lock()
    {
        for (int i = 0; i < kSpins; ++i) {
            if (mutex_.try_lock()) {
                return;
            }
            CpuPause();
        }
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    static constexpr int kSpins = 1000;  // roughly 50 to 100 microseconds
    std::mutex mutex_;
};

}  // namespace scsiport
