// Taking messages from inbound frames, checking them, routing them to their
// handler, and the reply path: reply frames, the outbound queue and
// failed-message replies.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

using namespace wire;

namespace {

// Functions the executive (TID 0) carries out.
bool IsExecutiveFunction(std::uint8_t f)
{
    switch (f) {
    case i2o::kUtilNop:
    case i2o::kUtilParamsGet:
    case i2o::kExecStatusGet:
    case i2o::kExecOutboundInit:
    case i2o::kExecLctNotify:
    case i2o::kExecSysTabSet:
    case i2o::kExecHrtGet:
    case i2o::kExecIopReset:
    case i2o::kExecSysQuiesce:
    case i2o::kExecSysEnable:
    case i2o::kPrivate: return true;
    default: return false;
    }
}

bool IsPortFunction(std::uint8_t f)
{
    return f == i2o::kUtilNop || f == i2o::kUtilParamsGet || f == i2o::kHbaBusScan ||
           f == i2o::kHbaBusReset;
}

bool IsDeviceFunction(std::uint8_t f)
{
    return f == i2o::kUtilNop || f == i2o::kUtilParamsGet || f == i2o::kPrivate ||
           f == i2o::kScsiDeviceReset || f == i2o::kScsiScbAbort;
}

// Messages that need no reply frame: they answer through host memory.
bool AnswersInHostMemory(std::uint8_t f)
{
    return f == i2o::kExecStatusGet || f == i2o::kExecOutboundInit || f == i2o::kExecIopReset;
}

}  // namespace

Adapter::Device *Adapter::FindDevice(std::uint16_t tid, bool visible_only)
{
    for (auto &d : devices_) {
        if (d->tid != tid)
            continue;
        if (visible_only && d->presence != Device::Presence::Visible)
            return nullptr;
        return d.get();
    }
    return nullptr;
}

int Adapter::FindPort(std::uint16_t tid) const
{
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].tid == tid)
            return static_cast<int>(i);
    return -1;
}

void Adapter::ReleaseFrame(std::uint32_t mfa)
{
    if (in_batch_) {
        // Given back with the rest of the pass's frames, under one lock hold.
        assert(released_count_ < released_.size() && "one frame per message taken");
        released_[released_count_++] = mfa;
        return;
    }
    std::lock_guard queue(queue_mutex_);
    FreeFrameLocked(mfa);
}

void Adapter::FreeFrameLocked(std::uint32_t mfa)
{
    frame_owner_[(mfa - config_.frames_offset) / frame_bytes_] = FrameOwner::Firmware;
    inbound_free_[(inbound_free_head_ + inbound_free_count_) % inbound_free_.size()] = mfa;
    ++inbound_free_count_;
}

void Adapter::FlushReleasedFrames()
{
    if (released_count_ == 0)
        return;
    std::lock_guard queue(queue_mutex_);
    FreeReleasedLocked();
}

void Adapter::FreeReleasedLocked()
{
    for (std::size_t i = 0; i < released_count_; ++i)
        FreeFrameLocked(released_[i]);
    released_count_ = 0;
}

void Adapter::TakeMessage(std::uint32_t mfa)
{
    const std::uint8_t *frame = &window_[mfa];
    std::uint32_t w1 = Le32(frame + 4);
    ++stats_.messages;
    Trace(TraceEvent::Kind::MessageTaken, w1 >> 24, w1 & 0xFFF);
    // Counted before the message gets its slot: a fault this message sets
    // off may stop or reset the firmware, which abandons every busy slot. A
    // slot already taken for the message would be freed under it, freed
    // again below, and then handed to two later messages at once, one of
    // which would never be answered.
    CountMessageForFaults();
    if (!faults_.empty()) {
        // A power loss this message set off has reset the IOP: the message
        // is lost with the IOP's state, and its frame is already free again
        // with every other one. Freeing it here as well would put it on the
        // free list twice and hand it to two messages of the host.
        std::lock_guard queue(queue_mutex_);
        if (frame_owner_[(mfa - config_.frames_offset) / frame_bytes_] != FrameOwner::Posted)
            return;
    }

    std::uint32_t index = AllocSlot();
    Slot &s = *slots_[index];
    s.mfa = mfa;
    std::uint32_t declared = Le16(frame + 2);
    s.words = std::min(declared, config_.frame_size_words);
    std::memcpy(s.message.data(), frame, static_cast<std::size_t>(s.words) * 4);
    s.function = static_cast<std::uint8_t>(w1 >> 24);
    s.target = static_cast<std::uint16_t>(w1 & 0xFFF);
    s.transaction_context = s.words >= 4 ? Le32(frame + 12) : 0;

    std::uint8_t version = frame[0] & 0x0F;
    std::uint32_t sgl_offset = frame[0] >> 4;
    std::uint32_t minimum = s.function == i2o::kUtilNop ? 3 : 4;
    if (stopped_ && s.function != i2o::kExecIopReset) {
        // A stopped firmware answers nothing: the message is lost.
        ReleaseFrame(mfa);
        FreeSlot(index);
        return;
    }
    if (declared > config_.frame_size_words)
        return FailMessage(index, i2o::kSeverityFormat, i2o::kFailFrameTooLarge);
    if (declared < minimum)
        return FailMessage(index, i2o::kSeverityFormat, i2o::kFailFrameTooSmall);
    if (version > 1)
        return FailMessage(index, i2o::kSeverityFormat, i2o::kFailInvalidVersion);
    if (sgl_offset > s.words || (sgl_offset != 0 && sgl_offset < 4))
        return FailMessage(index, i2o::kSeverityFormat, i2o::kFailInvalidOffset);
    if (TakeFault(FaultConfig::Kind::FailReply, s.function))
        return FailMessage(index, i2o::kSeverityCongestion, i2o::kFailCongestion);
    Dispatch(index);
}

void Adapter::Dispatch(std::uint32_t index)
{
    Slot &s = *slots_[index];
    std::uint8_t f = s.function;
    int port = -1;
    Device *device = nullptr;
    if (s.target == 0) {
        if (!IsExecutiveFunction(f))
            return FailMessage(index, i2o::kSeverityFormat, i2o::kFailUnknown);
    } else if ((port = FindPort(s.target)) >= 0) {
        if (!IsPortFunction(f))
            return FailMessage(index, i2o::kSeverityFormat, i2o::kFailUnknown);
    } else if ((device = FindDevice(s.target, true)) != nullptr) {
        if (!IsDeviceFunction(f))
            return FailMessage(index, i2o::kSeverityFormat, i2o::kFailUnknown);
    } else {
        return FailMessage(index, i2o::kSeverityPath, i2o::kFailInvalidTarget);
    }
    // Before outbound initialisation there is nowhere to put a failed-message
    // reply, and during initialisation only the host-memory messages work.
    if (!AnswersInHostMemory(f) && state_ == i2o::kStateInitializing) {
        ReleaseFrame(s.mfa);
        FreeSlot(index);
        return;
    }
    if (s.target != 0 && state_ != i2o::kStateOperational && f != i2o::kUtilNop &&
        f != i2o::kUtilParamsGet)
        return FailMessage(index, i2o::kSeverityPathState, i2o::kFailStateError);
    if (f == i2o::kPrivate &&
        (s.words < 12 || Le16(s.message.data() + 16) != i2o::kXFunctionScsiExecute ||
         Le16(s.message.data() + 18) != i2o::kOrganizationId))
        return FailMessage(index, i2o::kSeverityFormat, i2o::kFailUnknown);

    // The message is ours now: its frame goes back to the free list.
    ReleaseFrame(s.mfa);

    switch (f) {
    case i2o::kUtilNop:
        FreeSlot(index);  // UtilNOP has no reply; it only returns its frame
        return;
    case i2o::kUtilParamsGet: return UtilParamsGet(index);
    case i2o::kExecStatusGet: return ExecStatusGet(index);
    case i2o::kExecOutboundInit: return ExecOutboundInit(index);
    case i2o::kExecLctNotify: return ExecLctNotify(index);
    case i2o::kExecSysTabSet: return ExecSysTabSet(index);
    case i2o::kExecHrtGet: return ExecHrtGet(index);
    case i2o::kExecIopReset: return ExecIopReset(index);
    case i2o::kExecSysQuiesce: return ExecSysQuiesce(index);
    case i2o::kExecSysEnable: return ExecSysEnable(index);
    case i2o::kHbaBusScan: return HbaBusScan(index, port);
    case i2o::kHbaBusReset: return HbaBusReset(index, port);
    case i2o::kScsiDeviceReset: return ScsiDeviceReset(index, device);
    case i2o::kScsiScbAbort: return ScsiScbAbort(index, device);
    case i2o::kPrivate: return ScsiExecute(index, device);
    default: FreeSlot(index); return;
    }
}

void Adapter::FailMessage(std::uint32_t index, std::uint8_t severity, std::uint8_t code)
{
    Slot &s = *slots_[index];
    // The frame is preserved: it still holds the message and belongs to the
    // host again, which returns it by posting a UtilNOP in it.
    {
        std::lock_guard queue(queue_mutex_);
        frame_owner_[(s.mfa - config_.frames_offset) / frame_bytes_] = FrameOwner::Host;
    }
    ++stats_.failed_messages;
    Trace(TraceEvent::Kind::FailedMessage, code, s.mfa);
    std::memset(s.reply, 0, sizeof s.reply);
    s.reply_words = 8;
    s.reply[0] = 0x01;
    s.reply[1] = i2o::kFlagReply | i2o::kFlagFail;
    PutLe16(s.reply + 2, 8);
    if (s.words >= 2)
        std::memcpy(s.reply + 4, s.message.data() + 4, 4);
    if (s.words >= 4)
        std::memcpy(s.reply + 8, s.message.data() + 8, 8);
    s.reply[16] = 0x01;  // lowest version
    s.reply[17] = 0x01;  // highest version
    s.reply[18] = severity;
    s.reply[19] = code;
    PutLe16(s.reply + 20, config_.iop_id);
    PutLe32(s.reply + 28, s.mfa);
    if (!outbound_ready_) {
        FreeSlot(index);  // nowhere to answer; the host finds its frame lost
        return;
    }
    QueueReply(index);
}

void Adapter::BeginReply(Slot &s, std::uint32_t words, std::uint8_t req_status,
                         std::uint16_t detail)
{
    std::memset(s.reply, 0, static_cast<std::size_t>(words) * 4);
    s.reply_words = words;
    s.reply[0] = 0x01;
    s.reply[1] = i2o::kFlagReply;
    PutLe16(s.reply + 2, static_cast<std::uint16_t>(words));
    std::memcpy(s.reply + 4, s.message.data() + 4, 12);  // function, addresses and both contexts
    PutLe32(s.reply + 16, (static_cast<std::uint32_t>(req_status) << 24) | detail);
}

void Adapter::QueueReply(std::uint32_t index)
{
    Slot &s = *slots_[index];
    if (TakeFault(FaultConfig::Kind::DropReply, s.function)) {
        Trace(TraceEvent::Kind::ReplyDropped, s.function);
        FreeSlot(index);
        return;
    }
    if (!s.delayed) {
        if (const FaultConfig *f = TakeFault(FaultConfig::Kind::DelayReply, s.function)) {
            s.delayed = true;
            Schedule(now_ + f->delay_ns, Event::ReplyDue, index, 0);
            return;
        }
    }
    reply_queue_[(reply_queue_head_ + reply_queue_count_) % reply_queue_.size()] = index;
    ++reply_queue_count_;
    if (!in_batch_)
        PostReplies();  // a real-time pass posts its replies together at its end
}

bool Adapter::PostReplies()
{
    // Replies go out in groups: one hold of the queue lock takes the reply
    // frames for a group, the replies are written without it, and one more
    // hold posts the group and updates the interrupt.
    constexpr std::size_t kGroup = 32;
    bool posted = false;
    while (reply_queue_count_ > 0) {
        std::uint32_t addresses[kGroup];
        std::size_t n = 0;
        {
            std::lock_guard queue(queue_mutex_);
            FreeReleasedLocked();  // a pass's frames go back in the same hold
            std::size_t want = std::min({kGroup, reply_queue_count_, outbound_free_count_});
            for (; n < want; ++n) {
                ReplyFrame &frame = reply_frames_[outbound_free_[outbound_free_head_]];
                outbound_free_head_ = (outbound_free_head_ + 1) % outbound_free_.size();
                --outbound_free_count_;
                frame.free = false;
                addresses[n] = frame.address;
            }
            // Replies left without a frame: the next frame the host gives
            // back must wake the firmware.
            replies_wait_for_frame_ = outbound_free_count_ == 0 && reply_queue_count_ > n;
        }
        if (n == 0)
            break;
        std::uint32_t indexes[kGroup];
        bool written[kGroup];
        for (std::size_t i = 0; i < n; ++i) {
            indexes[i] = reply_queue_[reply_queue_head_];
            reply_queue_head_ = (reply_queue_head_ + 1) % reply_queue_.size();
            --reply_queue_count_;
            Slot &s = *slots_[indexes[i]];
            const std::size_t bytes = AnswerReplyFrame(s);
            // The host lent memory it does not own: the frame stays unusable.
            written[i] = Dma(true, addresses[i], s.reply, bytes);
        }
        {
            std::lock_guard queue(queue_mutex_);
            for (std::size_t i = 0; i < n; ++i) {
                if (!written[i])
                    continue;
                outbound_posted_[(outbound_posted_head_ + outbound_posted_count_) %
                                 outbound_posted_.size()] = addresses[i];
                ++outbound_posted_count_;
            }
            UpdateInterrupt();
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Slot &s = *slots_[indexes[i]];
            if (written[i]) {
                ++stats_.replies;
                Trace(TraceEvent::Kind::ReplyPosted, s.function, addresses[i]);
                posted = true;
            } else {
                Trace(TraceEvent::Kind::ReplyDropped, s.function);
            }
            FreeSlot(indexes[i]);
        }
    }
    return posted;
}

}  // namespace adapter
