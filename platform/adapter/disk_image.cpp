#include "platform/adapter/disk_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace adapter {

namespace {

// Reads `length` bytes at `offset`; past the end of a short file reads as
// zeros. With RWF_NOWAIT in `flags` it stops with EAGAIN where the data is
// not in memory. Returns 0, or the errno of the failure.
int PreadAll(int fd, std::uint8_t *out, std::size_t length, std::uint64_t offset, int flags = 0)
{
    while (length > 0) {
        iovec v{out, length};
        ssize_t n = ::preadv2(fd, &v, 1, static_cast<off_t>(offset), flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0) {  // past the end of a short file: reads as zeros
            std::memset(out, 0, length);
            return 0;
        }
        out += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

bool PwriteAll(int fd, const std::uint8_t *data, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::uint64_t Mix(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

}  // namespace

DiskImage::~DiskImage()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string DiskImage::Open(const std::string &path, std::uint64_t blocks, bool write_cache,
                            std::uint32_t cache_blocks)
{
    if (path.empty())
        return "no image file given";
    // Reads leave the image's access time alone: updating it would cost
    // every read a look at the inode, and a write of it now and then. Only
    // the file's owner may ask that; anyone else opens it plainly.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOATIME, 0644);
    if (fd_ < 0 && errno == EPERM)
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return "cannot open image " + path + ": " + std::strerror(errno);
    // One disk to an image: two disks (of one adapter or of two processes)
    // writing one file, each with its own cache and undo log, would write
    // each other's data over.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK)
            return "image " + path + " is in use by another disk (of this or another adapter or program)";
        return "cannot lock image " + path + ": " + std::strerror(error);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return "cannot read the size of " + path + ": " + std::strerror(errno);
    std::uint64_t have = static_cast<std::uint64_t>(st.st_size) / kBlockSize;
    if (blocks > have) {
        // ftruncate leaves a hole: the image stays sparse until written.
        if (::ftruncate(fd_, static_cast<off_t>(blocks * kBlockSize)) != 0)
            return "cannot size image " + path + ": " + std::strerror(errno);
        have = blocks;
    }
    if (have == 0)
        return "image " + path + " is empty and no size was given";
    blocks_ = have;
    capacity_ = std::max<std::uint32_t>(cache_blocks, 1);
    saved_.assign(static_cast<std::size_t>(capacity_) * kBlockSize, 0);
    saved_lba_.assign(capacity_, 0);
    std::size_t table = 1;
    while (table < 2 * static_cast<std::size_t>(capacity_))
        table <<= 1;
    index_key_.assign(table, 0);
    index_slot_.assign(table, 0);
    write_cache_ = write_cache;
    return {};
}

void DiskImage::SetWriteCache(bool on)
{
    std::lock_guard lock(mutex_);
    if (!on)
        ClearLogLocked();
    write_cache_ = on;
}

bool DiskImage::FindBad(std::uint64_t lba, std::uint32_t count, std::uint64_t *bad)
{
    if (!any_bad_.load(std::memory_order_acquire))
        return false;  // the common case, without the lock the writers take
    std::lock_guard lock(mutex_);
    bool found = false;
    for (std::uint64_t b : bad_lbas_) {
        if (b >= lba && b < lba + count && (!found || b < *bad)) {
            *bad = b;
            found = true;
        }
    }
    return found;
}

DiskResult DiskImage::Read(std::uint64_t lba, std::uint32_t count, std::uint8_t *out)
{
    DiskResult r;
    std::uint64_t bad = 0;
    std::uint32_t good = count;
    bool has_bad = FindBad(lba, count, &bad);
    if (has_bad)
        good = static_cast<std::uint32_t>(bad - lba);
    if (good > 0 &&
        PreadAll(fd_, out, static_cast<std::size_t>(good) * kBlockSize, lba * kBlockSize) != 0) {
        r.status = DiskResult::Status::IoError;
        return r;
    }
    r.blocks_done = good;
    if (has_bad) {
        r.status = DiskResult::Status::MediumError;
        r.bad_lba = bad;
    }
    return r;
}

bool DiskImage::ReadCached(std::uint64_t lba, std::uint32_t count, std::uint8_t *out)
{
    std::uint64_t bad = 0;
    if (!nowait_.load(std::memory_order_relaxed) || FindBad(lba, count, &bad))
        return false;
    int error = PreadAll(fd_, out, static_cast<std::size_t>(count) * kBlockSize,
                         lba * kBlockSize, RWF_NOWAIT);
    // EAGAIN: not all in memory. Anything else: the file system cannot
    // say, so stop asking.
    if (error != 0 && error != EAGAIN)
        nowait_.store(false, std::memory_order_relaxed);
    return error == 0;
}

DiskResult DiskImage::Verify(std::uint64_t lba, std::uint32_t count)
{
    DiskResult r;
    std::uint64_t bad = 0;
    if (FindBad(lba, count, &bad)) {
        r.status = DiskResult::Status::MediumError;
        r.bad_lba = bad;
        r.blocks_done = bad - lba;
    } else {
        r.blocks_done = count;
    }
    return r;
}

DiskResult DiskImage::Write(std::uint64_t lba, std::uint32_t count, const std::uint8_t *data,
                            bool fua, std::uint64_t epoch)
{
    DiskResult r;
    std::lock_guard lock(mutex_);
    if (epoch != kAnyEpoch && epoch != epoch_.load()) {
        r.status = DiskResult::Status::IoError;  // lost with the power
        return r;
    }
    // A write reassigns the block: a medium error there is gone afterwards.
    std::erase_if(bad_lbas_, [&](std::uint64_t b) { return b >= lba && b < lba + count; });
    any_bad_.store(!bad_lbas_.empty(), std::memory_order_release);
    if (write_cache_) {
        if (fua) {
            RefreshSavedLocked(lba, count, data);
        } else if (!SaveOldLocked(lba, count)) {
            r.status = DiskResult::Status::IoError;
            return r;
        }
    }
    if (!PwriteAll(fd_, data, static_cast<std::size_t>(count) * kBlockSize, lba * kBlockSize)) {
        // A sparse image whose file system is full: no room for the blocks.
        r.status = errno == ENOSPC ? DiskResult::Status::NoSpace : DiskResult::Status::IoError;
        return r;
    }
    // Forced unit access: the blocks are on the host's disk before the
    // write is answered, as a flush would leave them.
    if (fua && !SyncToHost()) {
        r.status = DiskResult::Status::IoError;
        return r;
    }
    r.blocks_done = count;
    return r;
}

bool DiskImage::Flush()
{
    {
        std::lock_guard lock(mutex_);
        ClearLogLocked();
    }
    return SyncToHost();
}

bool DiskImage::SyncToHost()
{
    host_syncs_.fetch_add(1, std::memory_order_relaxed);
    return ::fdatasync(fd_) == 0 || errno == EINVAL;  // EINVAL: a file that cannot be synced
}

void DiskImage::PowerLoss()
{
    std::lock_guard lock(mutex_);
    epoch_.fetch_add(1);
    for (std::uint32_t i = 0; i < used_; ++i)
        PwriteAll(fd_, &saved_[static_cast<std::size_t>(i) * kBlockSize], kBlockSize,
                  saved_lba_[i] * kBlockSize);
    ClearLogLocked();
}

void DiskImage::AddMediumError(std::uint64_t lba)
{
    std::lock_guard lock(mutex_);
    if (std::find(bad_lbas_.begin(), bad_lbas_.end(), lba) == bad_lbas_.end())
        bad_lbas_.push_back(lba);
    any_bad_.store(true, std::memory_order_release);
}

std::uint32_t DiskImage::VolatileBlocks()
{
    std::lock_guard lock(mutex_);
    return used_;
}

std::int64_t DiskImage::FindSlotLocked(std::uint64_t lba) const
{
    std::size_t mask = index_key_.size() - 1;
    for (std::size_t i = Mix(lba) & mask;; i = (i + 1) & mask) {
        if (index_key_[i] == 0)
            return -1;
        if (index_key_[i] == lba + 1)
            return index_slot_[i];
    }
}

bool DiskImage::SaveOldLocked(std::uint64_t lba, std::uint32_t count)
{
    std::size_t mask = index_key_.size() - 1;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint64_t b = lba + k;
        if (FindSlotLocked(b) >= 0)
            continue;  // the oldest contents are already kept
        if (used_ == capacity_)
            ClearLogLocked();  // full cache: destage everything
        std::uint32_t slot = used_++;
        if (PreadAll(fd_, &saved_[static_cast<std::size_t>(slot) * kBlockSize], kBlockSize,
                     b * kBlockSize) != 0)
            return false;
        saved_lba_[slot] = b;
        std::size_t i = Mix(b) & mask;
        while (index_key_[i] != 0)
            i = (i + 1) & mask;
        index_key_[i] = b + 1;
        index_slot_[i] = slot;
    }
    return true;
}

void DiskImage::RefreshSavedLocked(std::uint64_t lba, std::uint32_t count, const std::uint8_t *data)
{
    // A forced write is durable: a later power loss must restore it, not the
    // contents from before it.
    if (used_ == 0)
        return;
    for (std::uint32_t k = 0; k < count; ++k) {
        std::int64_t slot = FindSlotLocked(lba + k);
        if (slot >= 0)
            std::memcpy(&saved_[static_cast<std::size_t>(slot) * kBlockSize],
                        data + static_cast<std::size_t>(k) * kBlockSize, kBlockSize);
    }
}

void DiskImage::ClearLogLocked()
{
    if (used_ == 0)
        return;
    std::fill(index_key_.begin(), index_key_.end(), 0);
    used_ = 0;
}

}  // namespace adapter
