// A disk of the adapter: an image file of 512-byte blocks, sparse where the
// host file system allows, with an optional volatile write cache.
//
// The write cache is modelled as an undo log: a write goes to the file at
// once, and the old contents of every block it overwrote are kept until a
// flush (SYNCHRONIZE CACHE, a FUA write of the block, or a full cache being
// destaged) makes the new data durable. A power loss writes the kept
// contents back, which drops exactly the writes that were neither forced nor
// flushed. Memory for the log is reserved when the disk is opened, so the
// I/O path allocates nothing.
//
// Thread safety: reads and writes may run on several threads at once (the
// real-time mode's I/O workers); the cache and the medium-error list are
// guarded inside.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace adapter {

inline constexpr std::uint32_t kBlockSize = 512;

struct DiskResult {
    // NoSpace: the host's file system had no room for a write.
    enum class Status { Ok, MediumError, IoError, NoSpace } status = Status::Ok;
    std::uint64_t blocks_done = 0;  // whole blocks moved before the error
    std::uint64_t bad_lba = 0;      // MediumError: the failing block
};

class DiskImage {
  public:
    DiskImage() = default;
    ~DiskImage();
    DiskImage(const DiskImage &) = delete;
    DiskImage &operator=(const DiskImage &) = delete;

    // Opens `path`, creating it sparse with `blocks` blocks when missing (or
    // growing it to `blocks` when given and larger). Returns an empty text on
    // success, else what failed.
    std::string Open(const std::string &path, std::uint64_t blocks, bool write_cache,
                     std::uint32_t cache_blocks);

    std::uint64_t Blocks() const { return blocks_; }
    bool WriteCacheEnabled() const { return write_cache_; }
    void SetWriteCache(bool on);

    // The caller has checked lba + count <= Blocks().
    DiskResult Read(std::uint64_t lba, std::uint32_t count, std::uint8_t *out);
    // Reads the blocks only when the host holds them all in memory already,
    // without waiting for the medium; false when it would have to wait (or
    // a block of the range has a medium error), and `out` is then
    // undefined. For a firmware thread that can answer a cached read
    // itself more cheaply than it can hand it to a worker.
    bool ReadCached(std::uint64_t lba, std::uint32_t count, std::uint8_t *out);
    // A write issued before a power loss (its `epoch` older than Epoch())
    // is dropped, as the power loss took it with it; kAnyEpoch always writes.
    static constexpr std::uint64_t kAnyEpoch = ~0ULL;
    DiskResult Write(std::uint64_t lba, std::uint32_t count, const std::uint8_t *data, bool fua,
                     std::uint64_t epoch = kAnyEpoch);
    std::uint64_t Epoch() const { return epoch_.load(); }
    // Checks the range for medium errors without moving data.
    DiskResult Verify(std::uint64_t lba, std::uint32_t count);
    // Makes every cached write durable.
    bool Flush();
    // Times the image file was synced to the host's disk (flushes and
    // forced-unit-access writes).
    std::uint64_t HostSyncs() const { return host_syncs_.load(std::memory_order_relaxed); }
    // Drops every write that is not durable yet, and the writes still on
    // their way to the disk.
    void PowerLoss();

    void AddMediumError(std::uint64_t lba);
    std::uint32_t VolatileBlocks();

  private:
    bool FindBad(std::uint64_t lba, std::uint32_t count, std::uint64_t *bad);
    bool SaveOldLocked(std::uint64_t lba, std::uint32_t count);
    bool SyncToHost();
    void RefreshSavedLocked(std::uint64_t lba, std::uint32_t count, const std::uint8_t *data);
    std::int64_t FindSlotLocked(std::uint64_t lba) const;
    void ClearLogLocked();

    int fd_ = -1;
    std::uint64_t blocks_ = 0;
    bool write_cache_ = false;

    std::mutex mutex_;
    std::atomic<std::uint64_t> epoch_{0};  // power losses so far
    std::atomic<std::uint64_t> host_syncs_{0};
    std::vector<std::uint64_t> bad_lbas_;
    std::atomic<bool> any_bad_{false};  // !bad_lbas_.empty(), readable without the lock
    std::atomic<bool> nowait_{true};    // the file system answers reads that must not wait
    // Undo log: `saved_` holds the old contents of `used_` blocks; `index_`
    // is an open-addressed table of (lba + 1, slot), 0 = empty.
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
    std::vector<std::uint8_t> saved_;
    std::vector<std::uint64_t> saved_lba_;
    std::vector<std::uint64_t> index_key_;
    std::vector<std::uint32_t> index_slot_;
};

}  // namespace adapter
