#include "platform/adapter/disk_io.h"

#include <algorithm>

namespace adapter {

namespace {

// Polls of an empty queue (about 200 microseconds) before a worker sleeps:
// waking a sleeping thread costs tens of microseconds on many hosts.
constexpr int kSpins = 20000;

}  // namespace

DiskIo::DiskIo(std::uint32_t threads, std::uint32_t capacity, std::function<void()> notify)
    : notify_(std::move(notify)), pending_(capacity), done_(capacity)
{
    if (threads == 0)
        threads = 1;
    for (std::uint32_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Worker(); });
}

DiskIo::~DiskIo()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto &t : threads_)
        t.join();
}

bool DiskIo::Submit(const DiskJob &job)
{
    bool wake;
    {
        std::lock_guard lock(mutex_);
        if (outstanding_ == pending_.size())
            return false;
        pending_[(pending_head_ + pending_count_) % pending_.size()] = job;
        ++pending_count_;
        queued_.store(pending_count_);
        ++outstanding_;
        // Wake a sleeper only when the awake workers have more queued than
        // they can each take at once.
        wake = sleepers_ > 0 && pending_count_ > threads_.size() - sleepers_;
    }
    if (wake)
        ready_.notify_one();
    return true;
}

std::size_t DiskIo::TakeCompletions(DiskJob *jobs, std::size_t max)
{
    if (finished_.load(std::memory_order_acquire) == 0)
        return 0;  // the common case, without the lock
    std::lock_guard lock(mutex_);
    std::size_t n = std::min(max, done_count_);
    for (std::size_t i = 0; i < n; ++i) {
        jobs[i] = done_[done_head_];
        done_head_ = (done_head_ + 1) % done_.size();
    }
    done_count_ -= n;
    finished_.store(done_count_, std::memory_order_release);
    outstanding_ -= n;
    return n;
}

void DiskIo::Worker()
{
    for (;;) {
        DiskJob job;
        // Every idle worker polls before it sleeps: with one poller and the
        // rest asleep, a steady stream of jobs wakes a sleeper for nearly
        // every job, and the submitter pays for each wake-up.
        for (int spin = 0; spin < kSpins && queued_.load(std::memory_order_relaxed) == 0; ++spin)
            __builtin_ia32_pause();
        {
            std::unique_lock lock(mutex_);
            ++sleepers_;
            ready_.wait(lock, [this] { return stopping_ || pending_count_ > 0; });
            --sleepers_;
            if (pending_count_ == 0)
                return;  // stopping with nothing left
            job = pending_[pending_head_];
            pending_head_ = (pending_head_ + 1) % pending_.size();
            --pending_count_;
            queued_.store(pending_count_);
        }
        switch (job.kind) {
        case DiskJob::Kind::Read:
            job.result = job.disk->Read(job.lba, job.blocks, job.buffer);
            break;
        case DiskJob::Kind::Write:
            job.result = job.disk->Write(job.lba, job.blocks, job.buffer, job.fua, job.epoch);
            break;
        case DiskJob::Kind::Flush:
            job.result = DiskResult{};
            if (!job.disk->Flush())
                job.result.status = DiskResult::Status::IoError;
            break;
        }
        {
            std::lock_guard lock(mutex_);
            done_[(done_head_ + done_count_) % done_.size()] = job;
            ++done_count_;
            finished_.store(done_count_);
        }
        notify_();
    }
}

}  // namespace adapter
