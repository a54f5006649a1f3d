// Spinning helpers of the real-time mode: a pause for busy loops, and a
// mutex that polls before it blocks.
#pragma once

#include <atomic>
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
        if (!poll_lock()) {
            mutex_.lock();
            held_.store(true, std::memory_order_relaxed);
        }
    }
    // The poll of lock() without its block: false when the lock stayed
    // held throughout (a holder that is not short, say).
    bool poll_lock()
    {
        // Only reads while the lock looks held, so that the holder keeps
        // its cache line; a try when it looks free.
        for (int i = 0; i < kSpins; ++i) {
            if (!held_.load(std::memory_order_relaxed) && mutex_.try_lock()) {
                held_.store(true, std::memory_order_relaxed);
                return true;
            }
            CpuPause();
        }
        return false;
    }
    bool try_lock()
    {
        if (!mutex_.try_lock()) {
            return false;
        }
        held_.store(true, std::memory_order_relaxed);
        return true;
    }
    void unlock()
    {
        held_.store(false, std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    static constexpr int kSpins = 1000;  // roughly 50 to 100 microseconds
    std::mutex mutex_;
    std::atomic<bool> held_{false};  // a hint for the spin, never the lock itself
};

}  // namespace scsiport
