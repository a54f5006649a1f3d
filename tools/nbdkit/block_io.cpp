// The block path of the host: NBD reads, writes and flushes as SRBs through
// the port driver's asynchronous submission, retried as the Windows disk
// class driver retries, and failures turned into errnos.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "jexi2o/bringup/bringup.h"
#include "platform/scsiport/short_lock.h"
#include "platform/scsiport/srb.h"
#include "tools/nbdkit/host_state.h"

namespace hosting {
namespace {

constexpr std::uint32_t kPageSize = 4096;
constexpr std::uint8_t kSenseBytes = 64;

// The requests of one call, finished one by one by completion routines that
// run on the port driver's threads.
//
// The waiter polls the count for a short while (yielding now and then to
// the threads it waits for) before it sleeps, since a cached read often
// completes in less time than a sleep and a wake-up cost; the last completion takes the mutex and notifies only when the waiter has
// announced that it sleeps. The count and the "sleeping" bit share one
// atomic word, so the last completion learns with the same operation that
// ends the batch whether it must notify, and touches nothing of the batch
// (which lives on the waiter's stack) when it need not.
struct Batch {
    static constexpr std::uint64_t kSleeping = std::uint64_t{1} << 63;
    static constexpr auto kSpin = std::chrono::microseconds(15);

    std::atomic<std::uint64_t> state{0};  // outstanding requests | kSleeping
    std::mutex mutex;
    std::condition_variable done;
    bool woken = false;  // under mutex: the last completion has notified

    explicit Batch(std::size_t outstanding) : state(outstanding) {}

    static void Complete(void *context, SCSI_REQUEST_BLOCK *)
    {
        auto *batch = static_cast<Batch *>(context);
        const std::uint64_t before = batch->state.fetch_sub(1, std::memory_order_acq_rel);
        if ((before & ~kSleeping) != 1 || (before & kSleeping) == 0) {
            return;  // not the last, or the waiter polls and sees the zero
        }
        std::lock_guard<std::mutex> lock(batch->mutex);
        batch->woken = true;
        batch->done.notify_one();
    }
    bool Finished() const { return (state.load(std::memory_order_acquire) & ~kSleeping) == 0; }
    void Wait()
    {
        if (Finished()) {
            return;  // most cached reads: done when their submission returned
        }
        const auto end = std::chrono::steady_clock::now() + kSpin;
        for (unsigned n = 1; !Finished(); ++n) {
            scsiport::CpuPause();
            if ((n & 63) == 0) {
                // Gives way to the thread that will complete the request
                // when it is ready on this processor.
                std::this_thread::yield();
                if (std::chrono::steady_clock::now() >= end) {
                    break;
                }
            }
        }
        if (Finished()) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if ((state.fetch_or(kSleeping, std::memory_order_acq_rel) & ~kSleeping) == 0) {
            return;  // the last completion came first and saw no sleeper
        }
        done.wait(lock, [this] { return woken; });
    }
};

struct Piece {
    SCSI_REQUEST_BLOCK srb;
    std::uint8_t sense[kSenseBytes];
};

bool Retryable(UCHAR status)
{
    switch (SRB_STATUS(status)) {
    case SRB_STATUS_BUSY:
    case SRB_STATUS_BUS_RESET:
    case SRB_STATUS_TIMEOUT:
    case SRB_STATUS_COMMAND_TIMEOUT:
    case SRB_STATUS_REQUEST_FLUSHED:
        return true;
    default:
        return false;
    }
}

// UNIT ATTENTION (after a reset) and NOT READY, becoming ready, are worth
// another try too.
bool RetryableSense(const SCSI_REQUEST_BLOCK &srb, const std::uint8_t *sense)
{
    if (SRB_STATUS(srb.SrbStatus) != SRB_STATUS_ERROR || (srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) == 0) {
        return false;
    }
    const std::uint8_t key = sense[2] & 0x0F;
    return key == 0x06 || (key == 0x02 && sense[12] == 0x04 && sense[13] == 0x01);
}

void Pause(std::uint32_t round)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(1u << std::min(round, 7u), 100)));
}

// Submits one piece. Every request slot of the adapter taken (BUSY from
// Submit itself) is the host's own queue full, as when several connections
// send more at once than the adapter holds, not an answer of the disk: the
// piece waits for a slot, for as long as its timeout, without counting as
// a retry. False when it was refused.
bool SubmitWhenThereIsRoom(scsiport::Machine &machine, std::size_t adapter, Piece &p,
                           const SCSI_REQUEST_BLOCK &original, Batch *batch)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(original.TimeOutValue);
    for (;;) {
        p.srb = original;
        p.srb.SenseInfoBuffer = p.sense;
        std::memset(p.sense, 0, sizeof p.sense);
        if (machine.Submit(adapter, &p.srb, Batch::Complete, batch)) {
            return true;
        }
        if (SRB_STATUS(p.srb.SrbStatus) != SRB_STATUS_BUSY || std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Sends every piece, waits for all, and sends again those that ended in a
// retryable status, `retries` times at most, and only while less than twice
// the longest timeout of the pieces has passed since they were first sent:
// a request that timed out twice already had the bus reset under it, and an
// adapter that answers nothing would otherwise hold its caller for every
// retry's timeouts and resets (minutes). Returns the index of the first
// piece that failed, or pieces.size().
std::size_t RunPieces(scsiport::Machine &machine, std::size_t adapter, std::vector<Piece> &pieces,
                      std::uint32_t retries)
{
    // Kept per thread (a call never runs inside another on its thread), so
    // that a request allocates nothing once its thread has served one as
    // large.
    thread_local std::vector<SCSI_REQUEST_BLOCK> originals;
    thread_local std::vector<std::size_t> pending;
    originals.clear();
    pending.clear();
    ULONG longest = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        originals.push_back(pieces[i].srb);
        pending.push_back(i);
        longest = std::max(longest, pieces[i].srb.TimeOutValue);
    }
    const auto retry_until = std::chrono::steady_clock::now() + std::chrono::seconds(2 * std::uint64_t{longest});
    for (std::uint32_t round = 0;; ++round) {
        Batch batch(pending.size());
        for (std::size_t i : pending) {
            Piece &p = pieces[i];
            if (!SubmitWhenThereIsRoom(machine, adapter, p, originals[i], &batch)) {
                p.srb.DataTransferLength = 0;  // refused: nothing moved, SrbStatus says why
                Batch::Complete(&batch, &p.srb);
            }
        }
        batch.Wait();
        std::vector<std::size_t> again;
        for (std::size_t i : pending) {
            const Piece &p = pieces[i];
            if (Retryable(p.srb.SrbStatus) || RetryableSense(p.srb, p.sense)) {
                again.push_back(i);
            }
        }
        if (again.empty() || round >= retries ||
            (longest != 0 && std::chrono::steady_clock::now() >= retry_until)) {
            break;
        }
        pending = std::move(again);
        Pause(round);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (SRB_STATUS(pieces[i].srb.SrbStatus) != SRB_STATUS_SUCCESS ||
            pieces[i].srb.DataTransferLength != originals[i].DataTransferLength) {
            return i;
        }
    }
    return pieces.size();
}

// The largest transfer of one SRB: the port driver's limit, the adapter's,
// and as many pages as its scatter/gather list has breaks (a buffer that
// starts inside a page needs one element more than it has whole pages).
std::uint32_t PieceLimit(const scsiport::Machine &machine, const Export &disk)
{
    const PORT_CONFIGURATION_INFORMATION &port = machine.PortConfiguration(disk.adapter);
    std::uint64_t limit = machine.Config().max_transfer;
    if (port.MaximumTransferLength != 0) {
        limit = std::min<std::uint64_t>(limit, port.MaximumTransferLength);
    }
    if (port.NumberOfPhysicalBreaks != 0 && port.NumberOfPhysicalBreaks != SP_UNINITIALIZED_VALUE) {
        limit = std::min<std::uint64_t>(limit, std::uint64_t{port.NumberOfPhysicalBreaks} * kPageSize);
    }
    limit -= limit % disk.block_size;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(limit, disk.block_size));
}

void BuildTransfer(const Export &disk, bool write, bool fua, std::uint64_t lba, std::uint32_t blocks, void *data,
                   ULONG timeout, SCSI_REQUEST_BLOCK *srb)
{
    *srb = SCSI_REQUEST_BLOCK{};
    srb->Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb->PathId = disk.path_id;
    srb->TargetId = disk.target_id;
    srb->Lun = disk.lun;
    // The cache may hold the data unless the caller asked for it to be on
    // the medium (the driver then sets FUA in the command).
    srb->SrbFlags = (write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN) | (fua ? 0 : SRB_FLAGS_ADAPTER_CACHE_ENABLE);
    srb->DataBuffer = data;
    srb->DataTransferLength = blocks * disk.block_size;
    srb->SenseInfoBufferLength = kSenseBytes;
    srb->TimeOutValue = timeout;
    if (lba + blocks <= 0x100000000ULL && blocks <= 0xFFFF) {
        srb->CdbLength = 10;
        srb->Cdb[0] = write ? 0x2A : 0x28;
        for (int i = 0; i < 4; ++i) {
            srb->Cdb[2 + i] = static_cast<UCHAR>(lba >> (24 - 8 * i));
        }
        srb->Cdb[7] = static_cast<UCHAR>(blocks >> 8);
        srb->Cdb[8] = static_cast<UCHAR>(blocks);
    } else {
        srb->CdbLength = 16;
        srb->Cdb[0] = write ? 0x8A : 0x88;
        if (fua && write) {
            srb->Cdb[1] = 0x08;
        }
        for (int i = 0; i < 8; ++i) {
            srb->Cdb[2 + i] = static_cast<UCHAR>(lba >> (56 - 8 * i));
        }
        for (int i = 0; i < 4; ++i) {
            srb->Cdb[10 + i] = static_cast<UCHAR>(blocks >> (24 - 8 * i));
        }
    }
}

// Moves whole blocks: `buffer` holds count bytes from block `lba` on.
int Transfer(DiskHost::State &s, const Export &disk, bool write, bool fua, std::uint8_t *buffer,
             std::uint64_t count, std::uint64_t lba)
{
    const std::uint32_t limit = PieceLimit(*s.machine, disk);
    thread_local std::vector<Piece> pieces;  // as in RunPieces
    pieces.clear();
    for (std::uint64_t done = 0; done < count;) {
        const std::uint32_t bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, count - done));
        pieces.emplace_back();
        BuildTransfer(disk, write, fua, lba + done / disk.block_size, bytes / disk.block_size, buffer + done,
                      s.options.timeout_seconds, &pieces.back().srb);
        done += bytes;
    }
    const std::uint32_t now = s.in_flight.fetch_add(1, std::memory_order_relaxed) + 1;
    for (std::uint32_t most = s.most_in_flight.load(std::memory_order_relaxed);
         now > most && !s.most_in_flight.compare_exchange_weak(most, now, std::memory_order_relaxed);) {
    }
    const std::size_t failed = RunPieces(*s.machine, disk.adapter, pieces, s.options.retries);
    s.in_flight.fetch_sub(1, std::memory_order_relaxed);
    if (failed == pieces.size()) {
        return 0;
    }
    const Piece &p = pieces[failed];
    char where[96];
    std::snprintf(where, sizeof where, "%s: %s of %u bytes at block %llu failed: ", disk.name.c_str(),
                  write ? "write" : "read", p.srb.DataTransferLength,
                  static_cast<unsigned long long>(lba + (failed * std::uint64_t{limit}) / disk.block_size));
    s.Log(where + DescribeFailure(p.srb, p.sense));
    return ErrnoOf(p.srb, p.sense);
}

}  // namespace

std::string DescribeFailure(const SCSI_REQUEST_BLOCK &srb, const std::uint8_t *sense)
{
    char text[256];
    int n = std::snprintf(text, sizeof text, "SRB status 0x%02X, SCSI status 0x%02X, %u bytes moved", srb.SrbStatus,
                          srb.ScsiStatus, srb.DataTransferLength);
    if ((srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0 && sense != nullptr) {
        n += std::snprintf(text + n, sizeof text - n, ", sense key 0x%X ASC 0x%02X ASCQ 0x%02X, sense", sense[2] & 0x0F,
                           sense[12], sense[13]);
        const std::size_t length = std::min<std::size_t>(8u + sense[7], srb.SenseInfoBufferLength);
        for (std::size_t i = 0; i < length && i < 32 && n < static_cast<int>(sizeof text) - 4; ++i) {
            n += std::snprintf(text + n, sizeof text - n, " %02X", sense[i]);
        }
    }
    return text;
}

int ErrnoOf(const SCSI_REQUEST_BLOCK &srb, const std::uint8_t *sense)
{
    if (SRB_STATUS(srb.SrbStatus) == SRB_STATUS_SUCCESS) {
        return EIO;  // a short transfer
    }
    if (SRB_STATUS(srb.SrbStatus) == SRB_STATUS_INVALID_REQUEST) {
        return EINVAL;
    }
    if ((srb.SrbStatus & SRB_STATUS_AUTOSENSE_VALID) != 0 && sense != nullptr) {
        const std::uint8_t key = sense[2] & 0x0F;
        const std::uint8_t asc = sense[12];
        if (key == 0x07 || (asc == 0x27 && sense[13] == 0x00)) {
            return EPERM;  // DATA PROTECT, write protected
        }
        if (asc == 0x27 && sense[13] == 0x07) {
            return ENOSPC;  // space allocation failed
        }
        if (key == 0x05) {
            return EINVAL;  // ILLEGAL REQUEST: a bad block address or field
        }
    }
    return EIO;
}

UCHAR ExecuteWithRetries(scsiport::Machine &machine, std::size_t adapter, SCSI_REQUEST_BLOCK *srb,
                         std::uint32_t retries)
{
    std::vector<Piece> pieces(1);
    pieces[0].srb = *srb;
    std::uint8_t *caller_sense = static_cast<std::uint8_t *>(srb->SenseInfoBuffer);
    pieces[0].srb.SenseInfoBufferLength = std::min<UCHAR>(srb->SenseInfoBufferLength, kSenseBytes);
    RunPieces(machine, adapter, pieces, retries);
    *srb = pieces[0].srb;
    srb->SenseInfoBuffer = caller_sense;
    if (caller_sense != nullptr) {
        std::memcpy(caller_sense, pieces[0].sense, srb->SenseInfoBufferLength);
    }
    return srb->SrbStatus;
}

int DiskHost::Read(const Export &disk, void *buffer, std::uint32_t count, std::uint64_t offset)
{
    State &s = *state_;
    if (s.machine == nullptr || s.stopped) {
        return EIO;
    }
    const std::uint64_t size = disk.blocks * disk.block_size;
    if (offset > size || count > size - offset) {
        return EINVAL;
    }
    if (count == 0) {
        return 0;
    }
    const std::uint64_t first = offset / disk.block_size;
    const std::uint64_t end = (offset + count + disk.block_size - 1) / disk.block_size;
    if (offset % disk.block_size == 0 && count % disk.block_size == 0) {
        return Transfer(s, disk, false, false, static_cast<std::uint8_t *>(buffer), count, first);
    }
    // Unaligned: read the blocks around it and copy the part asked for.
    std::vector<std::uint8_t> bounce((end - first) * disk.block_size);
    const int error = Transfer(s, disk, false, false, bounce.data(), bounce.size(), first);
    if (error == 0) {
        std::memcpy(buffer, bounce.data() + (offset - first * disk.block_size), count);
    }
    return error;
}

int DiskHost::Write(const Export &disk, const void *buffer, std::uint32_t count, std::uint64_t offset, bool fua)
{
    State &s = *state_;
    if (s.machine == nullptr || s.stopped) {
        return EIO;
    }
    const std::uint64_t size = disk.blocks * disk.block_size;
    if (offset > size || count > size - offset || offset % disk.block_size != 0 || count % disk.block_size != 0) {
        return EINVAL;
    }
    if (count == 0) {
        return 0;
    }
    // The port driver maps the buffer for the adapter's DMA and never writes
    // a buffer of a data-out request.
    auto *data = const_cast<std::uint8_t *>(static_cast<const std::uint8_t *>(buffer));
    return Transfer(s, disk, true, fua, data, count, offset / disk.block_size);
}

int DiskHost::Flush(const Export &disk)
{
    State &s = *state_;
    if (s.machine == nullptr || s.stopped) {
        return EIO;
    }
    std::vector<Piece> pieces(1);
    SCSI_REQUEST_BLOCK &srb = pieces[0].srb;
    srb.Function = SRB_FUNCTION_FLUSH;
    srb.PathId = disk.path_id;
    srb.TargetId = disk.target_id;
    srb.Lun = disk.lun;
    srb.SenseInfoBufferLength = kSenseBytes;
    srb.TimeOutValue = s.options.timeout_seconds;
    if (RunPieces(*s.machine, disk.adapter, pieces, s.options.retries) == 0) {
        s.Log(disk.name + ": flush failed: " + DescribeFailure(srb, pieces[0].sense));
        return ErrnoOf(srb, pieces[0].sense);
    }
    return 0;
}

}  // namespace hosting
