// The private SCSI execute message (XFunctionCode 0x81, OrganizationID
// 0x1B): one SCSI command for a device or for the IOP itself, its data
// moved by DMA through the message's scatter/gather list, and its reply
// with the detailed status (HBA status high byte, SCSI status low byte),
// the transfer count and, on CHECK CONDITION, the sense data.
//
// This is the firmware's hot path: nothing here allocates once a slot's
// staging buffer has grown to the largest chunk it carries.
#include <algorithm>
#include <cassert>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

using namespace wire;

bool Adapter::SglDma(bool to_host, Slot &s, std::uint64_t offset, std::uint8_t *data,
                     std::size_t length)
{
    bool ok = to_host ? DmaToSgl(bus_, s.sgl, 0, s.sgl.count, offset, data, length)
                      : DmaFromSgl(bus_, s.sgl, 0, s.sgl.count, offset, data, length);
    if (!ok) {
        ++stats_.dma_refused;
        Trace(TraceEvent::Kind::DmaRefused, s.sgl.count ? s.sgl.elements[0].address : 0);
    }
    return ok;
}

void Adapter::ScsiReply(std::uint32_t index, std::uint8_t hba, std::uint8_t scsi,
                        std::uint32_t transferred, const Sense *sense)
{
    Slot &s = *slots_[index];
    s.executing = false;
    if (hba == i2o::kHbaSuccess && scsi == kScsiGood) {
        BeginReply(s, 6, i2o::kReqSuccess, 0);
        PutLe32(s.reply + 20, transferred);
    } else {
        std::uint8_t req = transferred ? i2o::kReqErrorPartial : i2o::kReqErrorNoData;
        if (hba == i2o::kHbaRequestAborted)
            req = i2o::kReqAbortNoData;
        BeginReply(s, i2o::kReplyMaxBytes / 4, req, static_cast<std::uint16_t>((hba << 8) | scsi));
        PutLe32(s.reply + 20, transferred);
        if (sense && (s.scb_flags & i2o::kScbSenseInReply)) {
            sense->Write(s.reply + 28);
            PutLe32(s.reply + 24, kSenseLength);
        }
    }
    QueueReply(index);
}

void Adapter::ScsiExecute(std::uint32_t index, Device *device)
{
    Slot &s = *slots_[index];
    const std::uint8_t *m = s.message.data();
    s.device = device;
    s.scb_flags = Le16(m + 26);
    std::uint32_t cdb_length = m[24];
    std::uint32_t byte_count = Le32(m + 44);
    std::uint32_t sgl_offset = m[0] >> 4;
    s.sgl.count = 0;
    if (cdb_length == 0 || cdb_length > 16)
        return ScsiReply(index, i2o::kHbaInvalidCdb, 0, 0, nullptr);
    if (sgl_offset != 0 && !ParseSgList(m, s.words, sgl_offset, &s.sgl))
        return ScsiReply(index, i2o::kHbaRequestInvalid, 0, 0, nullptr);
    if (byte_count != 0 && s.sgl.count == 0)
        return ScsiReply(index, i2o::kHbaRequestInvalid, 0, 0, nullptr);
    s.capacity = std::min<std::uint64_t>(byte_count, s.sgl.TotalLength());

    if (device) {
        if (const FaultConfig *f = TakeFault(FaultConfig::Kind::ErrorReply, s.function)) {
            Sense sense{f->sense_key, f->asc, f->ascq};
            device->disk.SetPendingSense(sense);
            return ScsiReply(index, i2o::kHbaCompleteWithError, kScsiCheckCondition, 0, &sense);
        }
    }
    s.staging.resize(std::max<std::size_t>(s.staging.size(), kPreparedDataMax));
    s.plan = device ? device->disk.Decode(m + 28, cdb_length, s.staging.data())
                    : IopScsiCommand(m + 28, cdb_length, s.staging.data());
    const ScsiPlan &p = s.plan;
    switch (p.kind) {
    case ScsiPlan::Kind::Check:
        if (device)
            device->disk.SetPendingSense(p.sense);
        return ScsiReply(index, i2o::kHbaCompleteWithError, kScsiCheckCondition, 0, &p.sense);
    case ScsiPlan::Kind::NoData: return ScsiReply(index, i2o::kHbaSuccess, kScsiGood, 0, nullptr);
    case ScsiPlan::Kind::DataIn: {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(p.length, s.capacity));
        if (n > 0 && !(s.scb_flags & i2o::kScbDataIn))
            return ScsiReply(index, i2o::kHbaDataOverrun, 0, 0, nullptr);
        Answer(device ? AnswerPoint::DeviceData : AnswerPoint::IopData, s.staging.data(), n);
        if (n > 0 && !SglDma(true, s, 0, s.staging.data(), n))
            return ScsiReply(index, i2o::kHbaParityError, 0, 0, nullptr);
        return ScsiReply(index, i2o::kHbaSuccess, kScsiGood, n, nullptr);
    }
    case ScsiPlan::Kind::Verify: {
        DiskResult r = device->disk.Image().Verify(p.lba, p.blocks);
        if (r.status == DiskResult::Status::Ok)
            return ScsiReply(index, i2o::kHbaSuccess, kScsiGood, 0, nullptr);
        Sense sense = MediumErrorSense(0x11, r.bad_lba);
        device->disk.SetPendingSense(sense);
        return ScsiReply(index, i2o::kHbaCompleteWithError, kScsiCheckCondition, 0, &sense);
    }
    case ScsiPlan::Kind::Read:
    case ScsiPlan::Kind::Write: {
        std::uint64_t need = static_cast<std::uint64_t>(p.blocks) * kBlockSize;
        std::uint16_t direction =
            p.kind == ScsiPlan::Kind::Read ? i2o::kScbDataIn : i2o::kScbDataOut;
        if (!(s.scb_flags & direction) || need > s.capacity)
            return ScsiReply(index, i2o::kHbaDataOverrun, 0, 0, nullptr);
        return StartBlockIo(index);
    }
    case ScsiPlan::Kind::Flush: return StartBlockIo(index);
    }
}

void Adapter::StartBlockIo(std::uint32_t index)
{
    Slot &s = *slots_[index];
    s.executing = true;
    s.done_bytes = 0;
    if (io_)
        SubmitChunk(index);
    else
        Schedule(now_ + config_.disk_latency_ns, Event::DiskDue, index, 0);
}

void Adapter::RunBlockIoSync(std::uint32_t index)
{
    Slot &s = *slots_[index];
    if (!s.executing)
        return;  // answered already (aborted or reset)
    DiskImage &disk = s.device->disk.Image();
    const ScsiPlan &p = s.plan;
    if (p.kind == ScsiPlan::Kind::Flush) {
        DiskResult r;
        if (!disk.Flush())
            r.status = DiskResult::Status::IoError;
        return FinishBlockIo(index, r.status == DiskResult::Status::Ok ? nullptr : &r);
    }
    std::uint64_t total = static_cast<std::uint64_t>(p.blocks) * kBlockSize;
    while (s.done_bytes < total) {
        std::uint32_t chunk =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(total - s.done_bytes, kChunkBytes));
        if (s.staging.size() < chunk)
            s.staging.resize(chunk);
        std::uint64_t lba = p.lba + s.done_bytes / kBlockSize;
        DiskResult r;
        if (p.kind == ScsiPlan::Kind::Read) {
            r = disk.Read(lba, chunk / kBlockSize, s.staging.data());
            std::size_t moved = static_cast<std::size_t>(r.blocks_done) * kBlockSize;
            if (moved && !SglDma(true, s, s.done_bytes, s.staging.data(), moved))
                return ScsiReply(index, i2o::kHbaParityError, 0,
                                 static_cast<std::uint32_t>(s.done_bytes), nullptr);
            s.done_bytes += moved;
        } else {
            if (!SglDma(false, s, s.done_bytes, s.staging.data(), chunk))
                return ScsiReply(index, i2o::kHbaParityError, 0,
                                 static_cast<std::uint32_t>(s.done_bytes), nullptr);
            r = disk.Write(lba, chunk / kBlockSize, s.staging.data(), p.fua);
            s.done_bytes += static_cast<std::uint64_t>(r.blocks_done) * kBlockSize;
        }
        if (r.status != DiskResult::Status::Ok)
            return FinishBlockIo(index, &r);
    }
    FinishBlockIo(index, nullptr);
}

// A read small enough to answer on the firmware thread when it is cached.
inline constexpr std::uint32_t kInlineReadBlocks = 64 * 1024 / kBlockSize;

// A small read is read from the page cache where the firmware meets it: a
// cached 4 KiB read costs about as much as waking a worker and taking the
// result back. A host thread's pass reads it at once (it waits for its
// request anyway, and a worker kept busy beside the host's threads would
// take their processors); the firmware thread's pass gathers its small
// reads and reads them together at its end, the polling worker taking a
// share side by side (DiskIo::ReadCachedShared). A read the page cache
// cannot answer goes to a worker, or from a host thread's pass to that
// thread (RunCallerWork).
bool Adapter::SmallRead(const DiskJob &job) const
{
    return job.kind == DiskJob::Kind::Read && job.blocks <= kInlineReadBlocks;
}

void Adapter::SubmitChunk(std::uint32_t index)
{
    Slot &s = *slots_[index];
    const ScsiPlan &p = s.plan;
    DiskJob job;
    job.disk = &s.device->disk.Image();
    job.slot = index;
    job.generation = s.generation;
    if (p.kind == ScsiPlan::Kind::Flush) {
        job.kind = DiskJob::Kind::Flush;
    } else {
        std::uint64_t total = static_cast<std::uint64_t>(p.blocks) * kBlockSize;
        std::uint32_t chunk =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(total - s.done_bytes, kChunkBytes));
        if (s.staging.size() < chunk)
            s.staging.resize(chunk);
        s.chunk_blocks = chunk / kBlockSize;
        job.kind = p.kind == ScsiPlan::Kind::Read ? DiskJob::Kind::Read : DiskJob::Kind::Write;
        job.lba = p.lba + s.done_bytes / kBlockSize;
        job.blocks = s.chunk_blocks;
        job.fua = p.fua;
        job.epoch = job.disk->Epoch();
        job.buffer = s.staging.data();
        if (job.kind == DiskJob::Kind::Write &&
            !SglDma(false, s, s.done_bytes, s.staging.data(), chunk))
            return ScsiReply(index, i2o::kHbaParityError, 0,
                             static_cast<std::uint32_t>(s.done_bytes), nullptr);
    }
    // A read whose chunk lies in one element of the list can go straight
    // into the host's buffer, here or on a worker.
    std::uint64_t host_phys = 0;
    const bool one_piece =
        job.kind == DiskJob::Kind::Read &&
        SglPiece(s.sgl, 0, s.sgl.count, s.done_bytes, static_cast<std::uint64_t>(job.blocks) * kBlockSize,
                 &host_phys);
    const bool pass_read = SmallRead(job) && !host_pass_ && in_batch_;
    if (SmallRead(job) && host_pass_ &&
        ((one_piece && ReadCachedToHost(s, job, host_phys)) ||
         job.disk->ReadCached(job.lba, job.blocks, job.buffer))) {
        DiskResult r;
        r.blocks_done = job.blocks;
        return ChunkDone(index, r);
    }
    if (one_piece) {
        job.bus = bus_;
        job.host_phys = host_phys;
        job.live = &s.generation;
    }
    s.io_running = true;
    ++io_outstanding_;
    if (pass_read) {
        pass_jobs_.push_back(job);
        return;
    }
    if (host_pass_ && job.kind == DiskJob::Kind::Read) {
        // A host thread's read the pass did not answer (a large one, or one
        // the page cache does not hold): the thread does it itself once it
        // has let go of the locks (RunCallerWork), so that it waits for no
        // worker and many such reads are copied side by side, none of them
        // under the adapter's lock.
        caller_jobs_.push_back(job);
        caller_waiting_.store(caller_jobs_.size(), std::memory_order_release);
        return;
    }
    SubmitToWorkers(job);
}

void Adapter::SubmitToWorkers(const DiskJob &job)
{
    ++stats_.disk_jobs;
    bool queued = io_->Submit(job);
    assert(queued && "the I/O queue holds one job per slot");
    (void)queued;
}

// A cached read straight into the host's buffer at `phys` (the chunk lies
// in one element of the list) when the host lends that memory: the copy
// through the staging buffer is saved. False when it did not happen (the
// staging buffer is then used).
bool Adapter::ReadCachedToHost(Slot &s, const DiskJob &job, std::uint64_t phys)
{
    const std::size_t bytes = static_cast<std::size_t>(job.blocks) * kBlockSize;
    struct Read {
        DiskImage *disk;
        std::uint64_t lba;
        std::uint32_t blocks;
    } read{job.disk, job.lba, job.blocks};
    s.in_host = bus_->DmaFill(
        phys, bytes,
        [](void *context, std::uint8_t *host, std::size_t) {
            auto *r = static_cast<Read *>(context);
            return r->disk->ReadCached(r->lba, r->blocks, host);
        },
        &read);
    return s.in_host;
}

void Adapter::ChunkDone(std::uint32_t index, const DiskResult &result)
{
    Slot &s = *slots_[index];
    const ScsiPlan &p = s.plan;
    if (p.kind == ScsiPlan::Kind::Flush)
        return FinishBlockIo(index, result.status == DiskResult::Status::Ok ? nullptr : &result);
    std::size_t moved = static_cast<std::size_t>(result.blocks_done) * kBlockSize;
    const bool in_host = s.in_host;
    s.in_host = false;
    if (p.kind == ScsiPlan::Kind::Read && moved && !s.terminated && !in_host &&
        !SglDma(true, s, s.done_bytes, s.staging.data(), moved))
        return ScsiReply(index, i2o::kHbaParityError, 0, static_cast<std::uint32_t>(s.done_bytes),
                         nullptr);
    s.done_bytes += moved;
    if (result.status != DiskResult::Status::Ok)
        return FinishBlockIo(index, &result);
    if (!s.terminated && s.done_bytes < static_cast<std::uint64_t>(p.blocks) * kBlockSize)
        return SubmitChunk(index);
    FinishBlockIo(index, nullptr);
}

void Adapter::FinishBlockIo(std::uint32_t index, const DiskResult *error)
{
    Slot &s = *slots_[index];
    std::uint32_t done = static_cast<std::uint32_t>(s.done_bytes);
    if (s.terminated)
        return ScsiReply(index, s.terminated, 0, s.plan.kind == ScsiPlan::Kind::Write ? done : 0,
                         nullptr);
    if (!error)
        return ScsiReply(index, i2o::kHbaSuccess, kScsiGood, done, nullptr);
    Sense sense;
    if (error->status == DiskResult::Status::MediumError) {
        bool write = s.plan.kind == ScsiPlan::Kind::Write;
        sense = MediumErrorSense(write ? 0x0C : 0x11, error->bad_lba);
    } else if (error->status == DiskResult::Status::NoSpace) {
        sense = Sense{kSenseDataProtect, 0x27, 0x07};  // space allocation failed write protect
    } else {
        sense = Sense{kSenseHardwareError, 0x44, 0x00};  // internal target failure
    }
    s.device->disk.SetPendingSense(sense);
    ScsiReply(index, i2o::kHbaCompleteWithError, kScsiCheckCondition, done, &sense);
}

}  // namespace adapter
