#include "platform/adapter/disk_io.h"

#include <pthread.h>

#include <algorithm>

namespace adapter {

namespace {

// Polls of an empty queue (some tens of microseconds) before a worker
// sleeps: waking a sleeping thread costs tens of microseconds on many
// hosts, but a poller also holds a processor the firmware and the host may
// need, so only one idle worker polls at a time.
constexpr int kSpins = 4000;

// The read of `job` straight into the host's memory, when the page cache
// holds its blocks: the host's memory is lent for a copy only, never across
// a wait for the medium (the host may be waiting to unmap it). False when
// the host could not lend the range, the request is no longer live
// (nothing moved then), or the blocks are not all cached or one has a
// medium error (the caller then reads them into the job's buffer).
bool ReadToHost(DiskJob &job)
{
    const bool done = job.bus->DmaFill(
        job.host_phys, static_cast<std::size_t>(job.blocks) * kBlockSize,
        [](void *context, std::uint8_t *host, std::size_t) {
            auto *j = static_cast<DiskJob *>(context);
            return j->live->load(std::memory_order_acquire) == j->generation &&
                   j->disk->ReadCached(j->lba, j->blocks, host);
        },
        &job);
    if (done)
        job.result = DiskResult{DiskResult::Status::Ok, job.blocks, 0};
    return done;
}

}  // namespace

DiskIo::DiskIo(std::uint32_t threads, std::uint32_t capacity, std::function<void()> notify)
    : notify_(std::move(notify)), pending_(capacity), done_(capacity)
{
    if (threads == 0)
        threads = 1;
    for (std::uint32_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] {
            // Tells the disk workers apart from the host's threads in a
            // profile.
            pthread_setname_np(pthread_self(), "jex disk");
            Worker();
        });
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

void DiskIo::Claim(Share &share)
{
    for (std::size_t i; (i = share.next.fetch_add(1, std::memory_order_relaxed)) < share.count;) {
        DiskJob &job = share.jobs[i];
        job.in_host = job.bus != nullptr && ReadToHost(job);
        bool answered = job.in_host;
        if (!answered && job.disk->ReadCached(job.lba, job.blocks, job.buffer)) {
            job.result = DiskResult{DiskResult::Status::Ok, job.blocks, 0};
            answered = true;
        }
        share.answered[i] = answered;
    }
}

void DiskIo::ReadCachedShared(DiskJob *jobs, std::uint8_t *answered, std::size_t count)
{
    Share share{jobs, answered, count};
    const bool offer = count > 1;
    if (offer) {
        share_.store(&share);
        // No worker polls: wake one, for the reads of the passes to come
        // (this one's are done before it is up).
        if (!polling_.load(std::memory_order_relaxed)) {
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                if (sleepers_ > 0 && !help_wanted_)
                    wake = help_wanted_ = true;
            }
            if (wake)
                ready_.notify_one();
        }
    }
    Claim(share);
    if (offer) {
        // Sequentially consistent with the helper's count and look: either
        // it sees the offer withdrawn, or this sees it counted.
        share_.store(nullptr);
        for (int spins = 1; helpers_.load() != 0; ++spins) {
            __builtin_ia32_pause();
            if (spins % 64 == 0)
                std::this_thread::yield();  // the helper may be waiting for this processor
        }
    }
}

bool DiskIo::HelpIfShared()
{
    if (share_.load(std::memory_order_relaxed) == nullptr)
        return false;
    helpers_.fetch_add(1);
    Share *share = share_.load();
    if (share != nullptr)
        Claim(*share);
    helpers_.fetch_sub(1);
    return share != nullptr;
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
        // Wake a sleeper only for jobs beyond the one the poller takes.
        // (A worker still busy with a job takes the next one itself when
        // it finishes, but a job should not wait for that.)
        wake = sleepers_ > 0 && pending_count_ > (polling_.load(std::memory_order_relaxed) ? 1u : 0u);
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

// Takes the next job into `job`, polling and then sleeping while there is
// none; false when the pool stops with nothing left. Called with `lock`
// (on mutex_) not held; returns with it held.
bool DiskIo::NextJob(std::unique_lock<SpinMutex> &lock, DiskJob *job)
{
    // One idle worker polls and the rest sleep: Submit wakes a sleeper only
    // for jobs beyond the poller's, so a steady stream of jobs is carried by
    // the poller without a wake-up. A poller that loses the job to another
    // worker polls on with what is left of its budget.
    // The poller also takes a share of the cached reads the firmware
    // offers (ReadCachedShared), and each share it takes renews its
    // budget; a sleeper woken for those becomes the poller.
    for (;;) {
        bool expected = false;
        if (polling_.compare_exchange_strong(expected, true)) {
            for (int budget = kSpins;;) {
                for (; budget > 0 && queued_.load(std::memory_order_relaxed) == 0; --budget) {
                    if (HelpIfShared()) {
                        budget = kSpins;
                        continue;
                    }
                    __builtin_ia32_pause();
                    if (budget % 64 == 0)
                        std::this_thread::yield();  // gives way to a thread ready on this processor
                }
                lock.lock();
                if (pending_count_ > 0 || stopping_ || budget == 0)
                    break;
                lock.unlock();
            }
            polling_.store(false, std::memory_order_relaxed);
        } else {
            lock.lock();
        }
        ++sleepers_;
        ready_.wait(lock, [this] { return stopping_ || pending_count_ > 0 || help_wanted_; });
        --sleepers_;
        if (pending_count_ > 0) {
            TakeJobLocked(job);
            return true;
        }
        if (stopping_)
            return false;  // stopping with nothing left
        help_wanted_ = false;
        lock.unlock();
    }
}

void DiskIo::TakeJobLocked(DiskJob *job)
{
    *job = pending_[pending_head_];
    pending_head_ = (pending_head_ + 1) % pending_.size();
    --pending_count_;
    queued_.store(pending_count_, std::memory_order_relaxed);
}

void DiskIo::Execute(DiskJob &job)
{
    switch (job.kind) {
    case DiskJob::Kind::Read:
        job.in_host = job.bus != nullptr && ReadToHost(job);
        if (!job.in_host)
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
}

void DiskIo::Worker()
{
    std::unique_lock lock(mutex_, std::defer_lock);
    DiskJob job;
    if (!NextJob(lock, &job))
        return;
    lock.unlock();
    for (;;) {
        Execute(job);
        // One hold of the lock hands the job back and, when one waits,
        // takes the next.
        lock.lock();
        done_[(done_head_ + done_count_) % done_.size()] = job;
        ++done_count_;
        finished_.store(done_count_, std::memory_order_release);
        bool more = pending_count_ > 0;
        if (more)
            TakeJobLocked(&job);
        lock.unlock();
        notify_();
        if (!more) {
            if (!NextJob(lock, &job))
                return;
            lock.unlock();
        }
    }
}

}  // namespace adapter
