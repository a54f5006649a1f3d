// The real-time threads' short lock: exclusion, and callers that block
// while the holder takes its time are woken once it lets go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/scsiport/short_lock.h"

namespace {

TEST(ShortLock, CallersThatBlockAreWokenAndHoldItOneAtATime)
{
    scsiport::ShortLock lock;
    long counter = 0;
    int inside = 0;
    bool overlapped = false;
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::lock_guard<scsiport::ShortLock> hold(lock);
            overlapped = overlapped || ++inside != 1;
            const long seen = counter;
            if (i % 25 == 0) {
                // Longer than a caller polls, so that the others block.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            counter = seen + 1;
            --inside;
        }
    };
    auto all = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(work);
        }
        for (std::thread &t : threads) {
            t.join();
        }
    });
    if (all.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a blocked caller was never woken";
        std::abort();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

}  // namespace
