// The message unit as the host sees it: window reads and writes, the
// inbound and outbound queue ports, the interrupt status and mask
// registers, and the interrupt output that follows them.
#include <algorithm>
#include <cstring>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

using namespace wire;

namespace {

// The message unit registers occupy the start of the window.
constexpr std::uint32_t kRegisterBlockEnd = 0x80;

}  // namespace

// ---- window access -------------------------------------------------------

std::uint8_t Adapter::Read8(std::size_t index, std::uint32_t offset)
{
    std::lock_guard lock(mutex_);
    if (index == 1)
        return offset < rom_.size() ? rom_[offset] : 0xFF;
    if (index != 0 || !WindowDecodes() || offset >= config_.window_length)
        return 0xFF;
    if (offset < kRegisterBlockEnd)
        return 0;  // registers answer 32-bit accesses only
    std::uint8_t v = offset < window_.size() ? window_[offset] : 0;
    Answer(AnswerPoint::WindowRead, &v, 1);
    return v;
}

std::uint16_t Adapter::Read16(std::size_t index, std::uint32_t offset)
{
    std::uint16_t lo = Read8(index, offset);
    std::uint16_t hi = Read8(index, offset + 1);
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

std::uint32_t Adapter::Read32(std::size_t index, std::uint32_t offset)
{
    if (index != 0) {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(Read8(index, offset + i)) << (8 * i);
        return v;
    }
    if (!decodes_.load(std::memory_order_acquire) || offset > config_.window_length - 4)
        return 0xFFFFFFFF;
    if (offset >= kRegisterBlockEnd) {
        std::lock_guard lock(mutex_);  // the status area is written by the firmware
        return AnswerWord(AnswerPoint::WindowRead,
                          offset + 4 <= window_.size() ? Le32(&window_[offset]) : 0);
    }
    std::unique_lock lock(queue_mutex_);
    std::uint32_t v = AnswerRegister(offset, ReadRegister(offset));
    bool irq = notify_interrupt_;
    notify_interrupt_ = false;
    lock.unlock();
    if (irq)
        bus_->InterruptChanged();
    return v;
}

void Adapter::Write8(std::size_t index, std::uint32_t offset, std::uint8_t value)
{
    if (index != 0 || !decodes_.load(std::memory_order_acquire) || offset >= config_.window_length)
        return;
    // Only the inbound frames are host-writable memory (no lock: see Write32).
    if (offset >= config_.frames_offset && offset < window_.size())
        window_[offset] = value;
}

void Adapter::Write16(std::size_t index, std::uint32_t offset, std::uint16_t value)
{
    Write8(index, offset, static_cast<std::uint8_t>(value));
    Write8(index, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void Adapter::Write32(std::size_t index, std::uint32_t offset, std::uint32_t value)
{
    if (index != 0 || !decodes_.load(std::memory_order_acquire) ||
        offset > config_.window_length - 4)
        return;
    if (offset >= config_.frames_offset) {
        // Frame memory is the host's until it posts the frame, and the
        // firmware reads a frame only after the post (under the lock), so
        // message writes need no lock.
        if (offset + 4 <= window_.size())
            PutLe32(&window_[offset], value);
        return;
    }
    std::unique_lock lock(queue_mutex_);
    if (offset < kRegisterBlockEnd)
        WriteRegister(offset, value);
    bool irq = notify_interrupt_, work = notify_work_;
    notify_interrupt_ = notify_work_ = false;
    lock.unlock();
    if (irq)
        bus_->InterruptChanged();
    if (work)
        bus_->WorkPending();
}

// ---- message unit registers ---------------------------------------------

std::uint32_t Adapter::ReadRegister(std::uint32_t offset)
{
    switch (offset) {
    case i2o::kRegInterruptStatus:
        return (outbound_posted_count_ > 0 || spurious_status_ > 0) ? i2o::kInterruptReply : 0;
    case i2o::kRegInterruptMask: return interrupt_mask_;
    case i2o::kRegInboundQueue: {
        if (inbound_free_count_ == 0)
            return i2o::kEmptyQueue;
        if (no_free_frames_ > 0) {
            --no_free_frames_;
            return i2o::kEmptyQueue;
        }
        std::uint32_t mfa = inbound_free_[inbound_free_head_];
        inbound_free_head_ = (inbound_free_head_ + 1) % inbound_free_.size();
        --inbound_free_count_;
        frame_owner_[(mfa - config_.frames_offset) / frame_bytes_] = FrameOwner::Host;
        return mfa;
    }
    case i2o::kRegOutboundQueue: {
        if (outbound_posted_count_ == 0) {
            if (spurious_status_ > 0) {
                --spurious_status_;
                UpdateInterrupt();
            }
            return i2o::kEmptyQueue;
        }
        std::uint32_t address = outbound_posted_[outbound_posted_head_];
        outbound_posted_head_ = (outbound_posted_head_ + 1) % outbound_posted_.size();
        --outbound_posted_count_;
        UpdateInterrupt();
        return address;
    }
    default: return 0;
    }
}

void Adapter::WriteRegister(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case i2o::kRegInterruptMask:
        interrupt_mask_ = value;
        UpdateInterrupt();
        break;
    case i2o::kRegInboundQueue: {
        std::uint32_t index = (value - config_.frames_offset) / frame_bytes_;
        bool is_frame = value >= config_.frames_offset &&
                        (value - config_.frames_offset) % frame_bytes_ == 0 &&
                        index < config_.frame_count;
        if (!is_frame || frame_owner_[index] != FrameOwner::Host) {
            TraceAt(bus_->Now(), TraceEvent::Kind::BadPost, value);
            break;
        }
        frame_owner_[index] = FrameOwner::Posted;
        // A message without latency is due at once; the clock is read only
        // for a latency or the trace.
        const bool timed = config_.message_latency_ns != 0 || trace_.load() != nullptr;
        const std::uint64_t now = timed ? bus_->Now() : 0;
        inbound_posted_[(inbound_posted_head_ + inbound_posted_count_) % inbound_posted_.size()] =
            Posted{value, now + config_.message_latency_ns};
        ++inbound_posted_count_;
        inbound_waiting_.store(inbound_posted_count_, std::memory_order_release);
        TraceAt(now, TraceEvent::Kind::FramePosted, value);
        notify_work_ = true;
        break;
    }
    case i2o::kRegOutboundQueue: {
        // A reply frame lent or given back by the host. Replies waiting for
        // a frame go out at the firmware's next step.
        if (std::int32_t found = FindReplyFrame(value); found >= 0) {
            std::uint32_t i = static_cast<std::uint32_t>(found);
            if (reply_frames_[i].free) {
                TraceAt(bus_->Now(), TraceEvent::Kind::BadReturn, value);  // given back twice
                return;
            }
            reply_frames_[i].free = true;
            outbound_free_[(outbound_free_head_ + outbound_free_count_) % outbound_free_.size()] =
                i;
            ++outbound_free_count_;
            // Only a reply that waits for a frame needs the firmware now;
            // otherwise the frame is taken at the next reply.
            notify_work_ = notify_work_ || replies_wait_for_frame_;
            return;
        }
        if (!outbound_ready_ || reply_frames_.size() == config_.max_outbound_frames ||
            value == i2o::kEmptyQueue) {
            TraceAt(bus_->Now(), TraceEvent::Kind::BadReturn, value);
            return;
        }
        reply_frames_.push_back(ReplyFrame{value, true});
        for (std::size_t h = FrameHash(value);; h = (h + 1) % reply_frame_table_.size()) {
            if (reply_frame_table_[h] == 0) {
                reply_frame_table_[h] = static_cast<std::uint32_t>(reply_frames_.size());
                break;
            }
        }
        outbound_free_[(outbound_free_head_ + outbound_free_count_) % outbound_free_.size()] =
            static_cast<std::uint32_t>(reply_frames_.size() - 1);
        ++outbound_free_count_;
        notify_work_ = true;
        break;
    }
    default: break;  // the status register and the rest of the block are read-only
    }
}

// The reply frames the host lent are found by address through an
// open-addressed table (index + 1, 0 = empty) at most half full, so that a
// give-back holds the queue lock for a few compares, not a walk of every
// frame.
std::size_t Adapter::FrameHash(std::uint32_t address) const
{
    return static_cast<std::size_t>((static_cast<std::uint64_t>(address) * 0x9E3779B97F4A7C15ULL) >>
                                    32) %
           reply_frame_table_.size();
}

std::int32_t Adapter::FindReplyFrame(std::uint32_t address) const
{
    for (std::size_t h = FrameHash(address);; h = (h + 1) % reply_frame_table_.size()) {
        std::uint32_t entry = reply_frame_table_[h];
        if (entry == 0)
            return -1;
        if (reply_frames_[entry - 1].address == address)
            return static_cast<std::int32_t>(entry - 1);
    }
}

void Adapter::ForgetReplyFrames()
{
    reply_frames_.clear();
    std::fill(reply_frame_table_.begin(), reply_frame_table_.end(), 0);
}

void Adapter::UpdateInterrupt()
{
    bool level = (outbound_posted_count_ > 0 || spurious_status_ > 0) &&
                 !(interrupt_mask_ & i2o::kInterruptReply);
    if (level != interrupt_.load()) {
        interrupt_.store(level);
        notify_interrupt_ = true;
    }
}

}  // namespace adapter
