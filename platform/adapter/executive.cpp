// The executive's messages that set the IOP up: reset, status, outbound
// queue initialisation, system table, enable and quiesce.
#include <algorithm>
#include <cstring>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

using namespace wire;

namespace {

// The low half comes from `word` and the high half from the word after it, so the message must
// hold both: callers reading word 6 first check for 8 words. With 0x1000 in word 6 and 1 in word 7
// the result is 0x100001000.
std::uint64_t Address64(const std::vector<std::uint8_t> &m, std::uint32_t word)
{
    return MessageWord(m, word) | (static_cast<std::uint64_t>(MessageWord(m, word + 1)) << 32);
}

}  // namespace

// Answers through host memory, not a reply frame. A message too short to carry an address gets no
// status, but the reset still runs.
void Adapter::ExecIopReset(std::uint32_t index)
{
    Slot &s = *slots_[index];
    std::uint8_t status[4] = {i2o::kResetInProgress, 0, 0, 0};
    std::uint64_t address = s.words >= 8 ? Address64(s.message, 6) : 0;
    bool refused = TakeFault(FaultConfig::Kind::ResetRefused, s.function) != nullptr;
    if (refused)
        status[0] = i2o::kResetRejected;
    // The slot goes back before ResetIop, which abandons every busy slot; freed after it, this one
    // would be freed twice.
    FreeSlot(index);
    Answer(AnswerPoint::ExecStatusWord, status, sizeof status);
    if (address)
        Dma(true, address, status, sizeof status);
    if (!refused)
        ResetIop(false);
}

void Adapter::ExecStatusGet(std::uint32_t index)
{
    Slot &s = *slots_[index];
    std::uint64_t address = s.words >= 8 ? Address64(s.message, 6) : 0;
    // Without word 8 the host is taken to want the whole block.
    std::uint32_t length = s.words >= 9 ? MessageWord(s.message, 8) : i2o::kStatusBlockSize;
    bool never = TakeFault(FaultConfig::Kind::StatusNever, s.function) != nullptr;
    FreeSlot(index);
    if (!address || length == 0)
        return;
    std::uint8_t block[i2o::kStatusBlockSize] = {};
    PutLe16(block + 0, config_.organization_id);
    PutLe32(block + 4, config_.iop_id & 0xFFFu);
    PutLe32(block + 8, (1u << 12) | (static_cast<std::uint32_t>(state_) << 16));
    PutLe16(block + 12, static_cast<std::uint16_t>(config_.frame_size_words));
    block[14] = 0x80;  // init code: initialised by its own firmware
    PutLe32(block + 16, config_.frame_count);
    {
        // Held for the count only, not across the DMA below. During a batch, frames released in
        // this pass, this message's own included, are not counted yet.
        std::lock_guard queue(queue_mutex_);
        PutLe32(block + 20, static_cast<std::uint32_t>(inbound_free_count_));
    }
    PutLe32(block + 24, config_.max_outbound_frames);
    // Exactly 20 characters, copied without a terminator; bytes 48 to 51 keep their zeros.
    std::memcpy(block + 28, "JEX I2O RAID ADAPTER", 20);
    // Size of the table with one entry per port and device; devices that are not visible count
    // too.
    PutLe32(block + 52,
            static_cast<std::uint32_t>(i2o::kLctHeaderBytes +
                                       i2o::kLctEntryBytes * (ports_.size() + devices_.size())));
    block[i2o::kStatusBlockSize - 1] = 0xFF;  // SyncByte
    Answer(AnswerPoint::StatusBlock, block, sizeof block);
    // SyncByte goes last, in a write of its own, so that the host never sees
    // it set before the rest of the block.
    std::uint32_t body = std::min<std::uint32_t>(length, i2o::kStatusBlockSize - 1);
    if (!Dma(true, address, block, body))
        return;
    // A shorter request gets its first `length` bytes and no SyncByte: a length of 40 writes bytes
    // 0 to 39 and ends here.
    if (never || length < i2o::kStatusBlockSize)
        return;
    std::uint8_t sync = block[i2o::kStatusBlockSize - 1];
    Dma(true, address + i2o::kStatusBlockSize - 1, &sync, 1);
}

// Works in two steps: this one empties the queue and reports progress, then a timed event carries
// the status address to the completion, since the slot is gone by then.
void Adapter::ExecOutboundInit(std::uint32_t index)
{
    Slot &s = *slots_[index];
    host_page_size_ = MessageWord(s.message, 4);
    // The frame size is in the upper half of word 5: 0x00200000 gives 32 words.
    outbound_frame_words_ = s.words >= 6 ? MessageWord(s.message, 5) >> 16 : 0;
    std::uint32_t sgl_offset = s.message[0] >> 4;
    bool ok = sgl_offset != 0 && ParseSgList(s.message.data(), s.words, sgl_offset, &s.sgl) &&
              s.sgl.count > 0;
    std::uint64_t address = ok ? s.sgl.elements[0].address : 0;
    bool never = TakeFault(FaultConfig::Kind::OutboundInitNever, s.function) != nullptr;
    FreeSlot(index);
    if (!address)
        return;
    std::uint8_t status[4] = {i2o::kInitInProgress, 0, 0, 0};
    if (state_ != i2o::kStateReset && state_ != i2o::kStateHold && state_ != i2o::kStateReady &&
        state_ != i2o::kStateOperational) {
        status[0] = i2o::kInitRejected;
        Answer(AnswerPoint::ExecStatusWord, status, sizeof status);
        Dma(true, address, status, sizeof status);
        return;
    }
    // The queue starts again empty: frames lent before are forgotten.
    {
        // One hold covers the counts, the ready flag and the interrupt, so the interrupt is worked
        // out from the emptied queue. Until the flag is set again, FailMessage frees its slot
        // without replying.
        std::lock_guard queue(queue_mutex_);
        ForgetReplyFrames();
        outbound_free_count_ = outbound_posted_count_ = 0;
        outbound_ready_ = false;
        UpdateInterrupt();
    }
    // Written before the completion is scheduled, so it cannot overwrite the final status.
    Answer(AnswerPoint::ExecStatusWord, status, sizeof status);
    Dma(true, address, status, sizeof status);
    if (!never)
        Schedule(now_ + config_.outbound_init_ns, Event::OutboundInitDone, 0, address);
}

// The queue is marked ready and the state moved before the host is told, so a host that sees the
// status can use both at once. Initialising again from Ready or Operational leaves the state
// alone.
void Adapter::FinishOutboundInit(std::uint64_t status_address)
{
    {
        std::lock_guard queue(queue_mutex_);
        outbound_ready_ = true;
    }
    if (state_ == i2o::kStateReset)
        SetState(i2o::kStateHold);
    std::uint8_t status[4] = {i2o::kInitComplete, 0, 0, 0};
    Answer(AnswerPoint::ExecStatusWord, status, sizeof status);
    Dma(true, status_address, status, sizeof status);
}

void Adapter::ExecSysTabSet(std::uint32_t index)
{
    Slot &s = *slots_[index];
    // BeginReply copies from the slot's message, so the slot stays taken until here; QueueReply
    // takes it over and it must not be used afterwards.
    auto refuse = [&](std::uint16_t detail) {
        BeginReply(s, 5, i2o::kReqErrorNoData, detail);
        QueueReply(index);
    };
    if (state_ != i2o::kStateHold && state_ != i2o::kStateReady && state_ != i2o::kStateOperational)
        return refuse(i2o::kDscInappropriateFunction);
    if (TakeFault(FaultConfig::Kind::SysTabRefused, s.function))
        return refuse(i2o::kDscInvalidRequest);
    // The list of ExecSysTabSet always starts at word 6, and hosts send the
    // message with an SGL offset of 0: the firmware takes word 6 then.
    std::uint32_t sgl_offset = s.message[0] >> 4;
    if (sgl_offset == 0)
        sgl_offset = 6;
    if (!ParseSgList(s.message.data(), s.words, sgl_offset, &s.sgl) || s.sgl.count == 0)
        return refuse(i2o::kDscInvalidParameter);
    // The first element is the system table; the private memory and I/O
    // declarations that follow are accepted and not used.
    const SgElement &table = s.sgl.elements[0];
    // The lower bound makes the header readable below; the upper one keeps a length given by the
    // host from sizing the buffer beyond 64 KiB.
    if (table.length < i2o::kSystemTableHeader || table.length > 0x10000)
        return refuse(i2o::kDscInvalidParameter);
    system_table_.resize(table.length);
    if (!Dma(false, table.address, system_table_.data(), table.length))
        return refuse(i2o::kDscInvalidParameter);
    // The count is a single byte, so at most 255; the header and that many entries must fit in the
    // length the host declared.
    std::uint32_t entries = system_table_[0];
    if (i2o::kSystemTableHeader + i2o::kSystemTableEntry * entries > table.length)
        return refuse(i2o::kDscInvalidParameter);
    // Only Hold advances; a new table in Operational does not disable the IOP.
    if (state_ == i2o::kStateHold)
        SetState(i2o::kStateReady);
    BeginReply(s, 5, i2o::kReqSuccess, 0);
    QueueReply(index);
}

void Adapter::ExecSysEnable(std::uint32_t index)
{
    Slot &s = *slots_[index];
    if (state_ != i2o::kStateReady && state_ != i2o::kStateOperational) {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInappropriateFunction);
    } else if (TakeFault(FaultConfig::Kind::SysEnableRefused, s.function)) {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInvalidRequest);
    } else {
        // Set before the reply is queued: Dispatch fails most port and device messages outside
        // Operational, and the host may send them once it sees success.
        SetState(i2o::kStateOperational);
        BeginReply(s, 5, i2o::kReqSuccess, 0);
    }
    QueueReply(index);
}

void Adapter::ExecSysQuiesce(std::uint32_t index)
{
    Slot &s = *slots_[index];
    // Ready is accepted too, so quiescing twice succeeds.
    if (state_ != i2o::kStateReady && state_ != i2o::kStateOperational) {
        BeginReply(s, 5, i2o::kReqErrorNoData, i2o::kDscInappropriateFunction);
    } else {
        // Quiesced: requests already taken finish; new device messages are
        // refused until the IOP is enabled again or reset.
        SetState(i2o::kStateReady);
        BeginReply(s, 5, i2o::kReqSuccess, 0);
    }
    QueueReply(index);
}

}  // namespace adapter
