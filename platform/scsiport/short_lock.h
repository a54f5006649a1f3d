// Spinning helpers of the real-time mode: a pause for busy loops, and a
// mutex that polls before it blocks.
#pragma once

#include <atomic>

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
// the usual wait, and a plain mutex blocks at once. A blocked caller that
// is woken polls again: with a plain mutex's single try it lost to the
// threads polling meanwhile and went back to sleep, again and again, and
// waited milliseconds for a lock held microseconds at a time.
class ShortLock {
public:
    void lock()
    {
        while (!poll_lock()) {
            // Counted before the last look at the lock, so that an unlock
            // either sees this sleeper or this look sees the lock free
            // (both sequentially consistent).
            sleepers_.fetch_add(1);
            if (state_.load() != 0) {
                state_.wait(1, std::memory_order_relaxed);
            }
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    // The poll of lock() without its block: false when the lock stayed
    // held throughout (a holder that is not short, say).
    bool poll_lock()
    {
        // Only reads while the lock looks held, so that the holder keeps
        // its cache line; a try when it looks free.
        for (int i = 0; i < kSpins; ++i) {
            if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) {
                return true;
            }
            CpuPause();
        }
        return false;
    }
    bool try_lock()
    {
        int free = 0;
        return state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock()
    {
        state_.store(0);
        if (sleepers_.load() != 0) {
            state_.notify_one();
        }
    }

private:
    static constexpr int kSpins = 1000;  // roughly 50 to 100 microseconds
    std::atomic<int> state_{0};           // 1 while held
    std::atomic<int> sleepers_{0};        // callers blocked in lock()
};

}  // namespace scsiport
