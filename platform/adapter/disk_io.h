// Asynchronous disk I/O for the real-time mode: a pool of worker threads
// runs block reads, writes and flushes on the disk images, several at once,
// and hands each finished job back to the firmware thread through a
// completion queue. Queues are fixed rings sized at start, so a job costs no
// allocation. One idle worker polls the queue for a while before it sleeps,
// and a sleeper is woken only when the awake workers cannot take the job,
// so a busy queue costs few system calls. The poller also reads a share of
// the cached reads the firmware thread does itself (ReadCachedShared).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/adapter/disk_image.h"
#include "platform/adapter/spin_mutex.h"
#include "platform/scsiport/hardware.h"

namespace adapter {

struct DiskJob {
    enum class Kind { Read, Write, Flush } kind = Kind::Read;
    DiskImage *disk = nullptr;
    std::uint64_t lba = 0;
    std::uint32_t blocks = 0;
    bool fua = false;
    std::uint64_t epoch = DiskImage::kAnyEpoch;  // Write: the disk's epoch when it was issued
    std::uint8_t *buffer = nullptr;              // owned by the submitter until completion
    std::uint32_t slot = 0;                      // the submitter's tag
    std::uint32_t generation = 0;                // the submitter's tag
    // Read: with `bus` set, the worker reads cached blocks straight into the
    // host's memory at `host_phys` (HostBus::DmaFill), saving the copy out
    // of `buffer`, provided `live` still holds `generation` once the memory
    // is lent: a request a reset has abandoned moves nothing into memory the
    // host may have given to another. When the host cannot lend the range,
    // the request is abandoned, or the blocks must come from the medium, the
    // data goes to `buffer` as without `bus`.
    scsiport::HostBus *bus = nullptr;
    std::uint64_t host_phys = 0;
    const std::atomic<std::uint32_t> *live = nullptr;
    DiskResult result;     // filled by the worker
    bool in_host = false;  // filled by the worker: the data went straight to the host
};

class DiskIo {
  public:
    // `capacity`: most jobs queued or running at once. `notify` is called by
    // a worker (without any lock of this class held) after it queued a
    // completion.
    DiskIo(std::uint32_t threads, std::uint32_t capacity, std::function<void()> notify);
    ~DiskIo();
    DiskIo(const DiskIo &) = delete;
    DiskIo &operator=(const DiskIo &) = delete;

    // Returns false when `capacity` jobs are already outstanding.
    bool Submit(const DiskJob &job);
    // Runs `job` on the calling thread as a worker would, filling its result.
    static void Execute(DiskJob &job);
    // Takes up to `max` finished jobs into `jobs`, in the order they
    // finished, under one lock hold; returns how many (0 when none waits).
    std::size_t TakeCompletions(DiskJob *jobs, std::size_t max);
    // Reads `jobs` from the page cache on the calling thread, with the
    // polling worker taking a share of them side by side (and a sleeping
    // one woken for the reads to come), and returns once all are done:
    // answered[i] says whether jobs[i] was (its result filled), else its
    // blocks must come from the medium and the job goes to Submit. Nothing
    // waits for the medium here. One caller at a time.
    void ReadCachedShared(DiskJob *jobs, std::uint8_t *answered, std::size_t count);

  private:
    struct Share {
        DiskJob *jobs;
        std::uint8_t *answered;
        std::size_t count;
        std::atomic<std::size_t> next{0};
    };
    static void Claim(Share &share);
    bool HelpIfShared();  // a polling worker: true when it took part

    void Worker();
    bool NextJob(std::unique_lock<SpinMutex> &lock, DiskJob *job);
    void TakeJobLocked(DiskJob *job);  // mutex_ held, a job pending

    std::function<void()> notify_;
    // The lock and the two counters the pollers read each have a cache line
    // of their own, so that polling does not slow the lock's holder.
    alignas(64) SpinMutex mutex_;
    std::condition_variable_any ready_;
    bool stopping_ = false;
    std::vector<DiskJob> pending_;  // ring
    std::size_t pending_head_ = 0, pending_count_ = 0;
    std::vector<DiskJob> done_;  // ring
    std::size_t done_head_ = 0, done_count_ = 0;
    std::size_t outstanding_ = 0;
    std::size_t sleepers_ = 0;  // workers waiting on ready_ (under mutex_)
    alignas(64) std::atomic<std::size_t> queued_{0};    // pending_count_, readable without the lock
    alignas(64) std::atomic<std::size_t> finished_{0};  // done_count_, readable without the lock
    std::atomic<bool> polling_{false};  // an idle worker polls the queue
    bool help_wanted_ = false;          // a sleeper is to wake and poll (under mutex_)
    // The reads ReadCachedShared offers, and the workers inside them: the
    // offer is withdrawn, then its caller waits for `helpers_` to reach 0.
    alignas(64) std::atomic<Share *> share_{nullptr};
    std::atomic<std::uint32_t> helpers_{0};
    std::vector<std::thread> threads_;
};

}  // namespace adapter
