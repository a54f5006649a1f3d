#include "platform/adapter/disk_io.h"

namespace adapter {

DiskIo::DiskIo(std::uint32_t threads, std::uint32_t capacity, std::function<void()> notify)
    : notify_(std::move(notify)), pending_(capacity), done_(capacity) {
    if (threads == 0) threads = 1;
    for (std::uint32_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Worker(); });
}

DiskIo::~DiskIo() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto &t : threads_) t.join();
}

bool DiskIo::Submit(const DiskJob &job) {
    {
        std::lock_guard lock(mutex_);
        if (outstanding_ == pending_.size()) return false;
        pending_[(pending_head_ + pending_count_) % pending_.size()] = job;
        ++pending_count_;
        ++outstanding_;
    }
    ready_.notify_one();
    return true;
}

bool DiskIo::TakeCompletion(DiskJob *job) {
    std::lock_guard lock(mutex_);
    if (done_count_ == 0) return false;
    *job = done_[done_head_];
    done_head_ = (done_head_ + 1) % done_.size();
    --done_count_;
    --outstanding_;
    return true;
}

void DiskIo::Worker() {
    for (;;) {
        DiskJob job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || pending_count_ > 0; });
            if (pending_count_ == 0) return;  // stopping with nothing left
            job = pending_[pending_head_];
            pending_head_ = (pending_head_ + 1) % pending_.size();
            --pending_count_;
        }
        switch (job.kind) {
        case DiskJob::Kind::Read:
            job.result = job.disk->Read(job.lba, job.blocks, job.buffer);
            break;
        case DiskJob::Kind::Write:
            job.result = job.disk->Write(job.lba, job.blocks, job.buffer, job.fua);
            break;
        case DiskJob::Kind::Flush:
            job.result = DiskResult{};
            if (!job.disk->Flush()) job.result.status = DiskResult::Status::IoError;
            break;
        }
        {
            std::lock_guard lock(mutex_);
            done_[(done_head_ + done_count_) % done_.size()] = job;
            ++done_count_;
        }
        notify_();
    }
}

}  // namespace adapter
