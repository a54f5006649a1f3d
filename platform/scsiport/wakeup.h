// How a real-time thread of the port driver (a hosted function's thread, an
// adapter's service thread) waits for work.
//
// A wake-up is a flag others set (Signal) and the owning thread takes
// (Wait). After recent work the owner first polls the flag for a short,
// bounded time with a pause instruction between looks, since the next
// doorbell, finished disk job or interrupt edge usually follows within
// microseconds and a condition-variable sleep and wake-up costs more than
// that. The poll yields now and then, so that on a busy machine it does not
// keep the processor from the threads it waits for. Only when the spin ends empty does it sleep; a Signal takes the
// mutex and notifies only when the owner is asleep, so a thread that is
// awake or spinning is never woken twice and a signaller never blocks on it.
//
// No lost wake-up: the owner announces `sleeping` and then tests the flag
// under the mutex; a signaller sets the flag and then tests `sleeping`
// (both sequentially consistent), so at least one of them sees the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/scsiport/machine.h"
#include "platform/scsiport/short_lock.h"

namespace scsiport {

class Wakeup {
public:
    // Any thread. Cheap when the owner is awake: one atomic exchange and,
    // when the flag was clear, one load.
    void Signal()
    {
        if (flag_.exchange(true)) {
            return;  // already pending: the owner will see it
        }
        if (sleeping_.load()) {
            std::lock_guard<std::mutex> hold(mutex_);
            notifies_.fetch_add(1, std::memory_order_relaxed);
            cv_.notify_one();
        }
    }

    // Wakes the owner whatever the flag says (the machine is stopping).
    void Kick()
    {
        flag_.store(true);
        std::lock_guard<std::mutex> hold(mutex_);
        cv_.notify_one();
    }

    // Owner only. Waits until Signal, until `deadline` (steady clock) or
    // until `stop` says so; spins first for at most `spin` when `recent` is
    // true. Returns whether a Signal was taken (the flag is clear again).
    template <class Stop>
    bool Wait(std::chrono::steady_clock::time_point deadline, std::chrono::nanoseconds spin, bool recent,
              Stop stop)
    {
        if (recent && !flag_.load(std::memory_order_acquire)) {
            spins_.fetch_add(1, std::memory_order_relaxed);
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + spin < deadline ? start + spin : deadline;
            for (unsigned n = 0; !flag_.load(std::memory_order_acquire); ++n) {
                CpuPause();
                if ((n & 15) == 15 && (stop() || std::chrono::steady_clock::now() >= end)) {
                    break;
                }
                if ((n & 63) == 63) {
                    // A poller gives way to any other thread that is ready
                    // on its processor (the one it waits for, perhaps); on
                    // an idle processor this returns at once.
                    std::this_thread::yield();
                }
            }
        }
        if (!flag_.load(std::memory_order_acquire) && !stop() && std::chrono::steady_clock::now() < deadline) {
            std::unique_lock<std::mutex> hold(mutex_);
            sleeping_.store(true);
            auto ready = [&] { return flag_.load() || stop(); };
            if (!ready()) {
                sleeps_.fetch_add(1, std::memory_order_relaxed);
                if (deadline == std::chrono::steady_clock::time_point::max()) {
                    cv_.wait(hold, ready);
                } else {
                    cv_.wait_until(hold, deadline, ready);
                }
            }
            sleeping_.store(false);
        }
        return flag_.exchange(false);
    }

    bool Asleep() const { return sleeping_.load(); }

    void AddTo(ThreadActivity &activity) const
    {
        ++activity.threads;
        activity.asleep += sleeping_.load() ? 1 : 0;
        activity.spins += spins_.load(std::memory_order_relaxed);
        activity.sleeps += sleeps_.load(std::memory_order_relaxed);
        activity.notifies += notifies_.load(std::memory_order_relaxed);
    }

private:
    std::atomic<bool> flag_{false};
    std::atomic<bool> sleeping_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<std::uint64_t> spins_{0};
    std::atomic<std::uint64_t> sleeps_{0};
    std::atomic<std::uint64_t> notifies_{0};
};

}  // namespace scsiport
