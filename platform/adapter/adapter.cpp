// The adapter's PCI function: its memory window and message unit registers,
// the request slots and timed events, the IOP reset, and the RunDue loop.
#include "platform/adapter/adapter.h"

#include <algorithm>
#include <cstring>

#include "platform/adapter/adapter_internal.h"
#include "platform/adapter/option_rom.h"

namespace adapter {

using namespace wire;

namespace {

// The message unit registers occupy the start of the window.
constexpr std::uint32_t kRegisterBlockEnd = 0x80;

}  // namespace

Adapter::Adapter(AdapterConfig config) : config_(std::move(config)) {}

Adapter::~Adapter() {
    io_.reset();  // joins the workers before the slots and disks go away
}

std::string Adapter::Open() {
    std::string error = ValidateAdapterConfig(config_);
    if (!error.empty()) return error;
    std::vector<std::uint16_t> used;
    auto take_tid = [&](std::uint16_t wanted, std::uint16_t automatic, std::string *err) -> std::uint16_t {
        std::uint16_t tid = wanted ? wanted : automatic;
        if (tid < 2 || tid > 0xFFE) {
            *err = "TID " + std::to_string(tid) + " is outside 2 to 4094";
            return 0;
        }
        if (std::find(used.begin(), used.end(), tid) != used.end()) {
            *err = "TID " + std::to_string(tid) + " is used twice";
            return 0;
        }
        used.push_back(tid);
        return tid;
    };
    for (std::size_t p = 0; p < config_.ports.size(); ++p) {
        std::uint16_t tid = take_tid(config_.ports[p].tid, static_cast<std::uint16_t>(0x008 + p), &error);
        if (!tid) return "port " + std::to_string(p) + ": " + error;
        ports_.push_back(Port{config_.ports[p], tid});
    }
    for (std::size_t p = 0; p < config_.ports.size(); ++p) {
        for (const DeviceConfig &dc : config_.ports[p].devices) {
            auto dev = std::make_unique<Device>();
            dev->config = dc;
            while (!dc.tid && std::find(used.begin(), used.end(), next_tid_) != used.end()) ++next_tid_;
            dev->tid = take_tid(dc.tid, dc.tid ? 0 : next_tid_, &error);
            if (!dev->tid) return "device " + dc.name + ": " + error;
            if (!dc.tid) ++next_tid_;
            dev->port = static_cast<std::uint32_t>(p);
            dev->user_tid = dc.user_tid;
            dev->presence = dc.present ? Device::Presence::Visible : Device::Presence::Absent;
            error = dev->disk.Open(dev->config, dev->tid);
            if (!error.empty()) return "device " + dc.name + ": " + error;
            devices_.push_back(std::move(dev));
        }
    }

    frame_bytes_ = config_.frame_size_words * 4;
    window_.assign(config_.frames_offset + static_cast<std::size_t>(config_.frame_count) * frame_bytes_, 0);
    inbound_free_.assign(config_.frame_count, 0);
    inbound_posted_.assign(config_.frame_count, Posted{0, 0});
    frame_owner_.assign(config_.frame_count, FrameOwner::Firmware);
    for (std::uint32_t i = 0; i < config_.frame_count; ++i)
        inbound_free_[i] = config_.frames_offset + i * frame_bytes_;
    inbound_free_count_ = config_.frame_count;
    std::uint32_t outbound = config_.max_outbound_frames;
    reply_frames_.reserve(outbound);
    outbound_free_.assign(outbound, 0);
    outbound_posted_.assign(outbound, 0);

    std::uint32_t slot_count = config_.frame_count + 64;
    for (std::uint32_t i = 0; i < slot_count; ++i) {
        auto s = std::make_unique<Slot>();
        s->message.assign(frame_bytes_, 0);
        s->staging.reserve(kPreparedDataMax);
        slots_.push_back(std::move(s));
        free_slots_.push_back(slot_count - 1 - i);
    }
    reply_queue_.assign(slot_count, 0);
    lct_waiters_.reserve(slot_count);
    events_.reserve(2 * slot_count + config_.faults.size() + 16);
    for (const FaultConfig &f : config_.faults) faults_.push_back(FaultState{f, 0, 0});
    rng_ = config_.seed ? config_.seed : 1;
    bar0_ = static_cast<std::uint32_t>(config_.window_base) & ~(config_.window_length - 1);
    InitConfigSpace();
    if (config_.rom.enabled) rom_ = BuildOptionRom(config_.rom, {bar0_});
    return {};
}

void Adapter::Attach(scsiport::HostBus *bus) {
    std::unique_lock lock(mutex_);
    bus_ = bus;
    now_ = bus->Now();
    if (config_.async_io && !io_)
        io_ = std::make_unique<DiskIo>(config_.io_threads, static_cast<std::uint32_t>(slots_.size()),
                                       [this] { bus_->WorkPending(); });
    if (config_.start_state == AdapterConfig::StartState::Operational) {
        SetState(i2o::kStateOperational);
    } else {
        SetState(i2o::kStateInitializing);
        Schedule(now_ + config_.reset_time_ns, Event::IopReady, 0, 0);
    }
    WriteStatusArea();
    for (std::uint32_t i = 0; i < faults_.size(); ++i) {
        const FaultConfig &f = faults_[i].config;
        if (f.has_time)
            Schedule(f.at_ns, Event::FaultTime, 0, i);
        else if (f.after_messages == 0 && f.probability <= 0)
            ArmFault(i);
    }
    lock.unlock();
}

// ---- configuration space and ranges ------------------------------------

std::uint32_t Adapter::ConfigRead(std::uint32_t offset, void *buffer, std::uint32_t length) {
    std::lock_guard lock(mutex_);
    if (offset >= sizeof config_space_) return 0;
    std::uint32_t n = std::min<std::uint32_t>(length, sizeof config_space_ - offset);
    PutLe32(config_space_ + 0x10, bar0_);
    std::memcpy(buffer, config_space_ + offset, n);
    return n;
}

std::uint32_t Adapter::ConfigWrite(std::uint32_t offset, const void *buffer, std::uint32_t length) {
    std::lock_guard lock(mutex_);
    if (offset >= sizeof config_space_) return 0;
    std::uint32_t n = std::min<std::uint32_t>(length, sizeof config_space_ - offset);
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    for (std::uint32_t i = 0; i < n; ++i) WriteConfigByte(offset + i, bytes[i]);
    return n;
}

std::size_t Adapter::RangeCount() const { return rom_.empty() ? 1 : 2; }

scsiport::MemoryRange Adapter::Range(std::size_t index) const {
    if (index == 1 && !rom_.empty())
        return {scsiport::MemoryRange::Kind::LegacyRom, config_.rom.address,
                static_cast<std::uint32_t>(rom_.size())};
    return {scsiport::MemoryRange::Kind::Bar, bar0_, config_.window_length};
}

bool Adapter::WindowDecodes() const { return config_space_[4] & 0x02; }

// ---- window access -------------------------------------------------------

std::uint8_t Adapter::Read8(std::size_t index, std::uint32_t offset) {
    std::lock_guard lock(mutex_);
    if (index == 1) return offset < rom_.size() ? rom_[offset] : 0xFF;
    if (index != 0 || !WindowDecodes() || offset >= config_.window_length) return 0xFF;
    if (offset < kRegisterBlockEnd) return 0;  // registers answer 32-bit accesses only
    return offset < window_.size() ? window_[offset] : 0;
}

std::uint16_t Adapter::Read16(std::size_t index, std::uint32_t offset) {
    std::uint16_t lo = Read8(index, offset);
    std::uint16_t hi = Read8(index, offset + 1);
    return static_cast<std::uint16_t>(lo | (hi << 8));
}

std::uint32_t Adapter::Read32(std::size_t index, std::uint32_t offset) {
    if (index != 0) {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Read8(index, offset + i)) << (8 * i);
        return v;
    }
    std::unique_lock lock(mutex_);
    if (!WindowDecodes() || offset > config_.window_length - 4) return 0xFFFFFFFF;
    std::uint32_t v;
    if (offset < kRegisterBlockEnd)
        v = ReadRegister(offset);
    else
        v = offset + 4 <= window_.size() ? Le32(&window_[offset]) : 0;
    bool irq = notify_interrupt_;
    notify_interrupt_ = false;
    lock.unlock();
    if (irq) bus_->InterruptChanged();
    return v;
}

void Adapter::Write8(std::size_t index, std::uint32_t offset, std::uint8_t value) {
    if (index != 0 || !decodes_.load(std::memory_order_acquire) || offset >= config_.window_length) return;
    // Only the inbound frames are host-writable memory (no lock: see Write32).
    if (offset >= config_.frames_offset && offset < window_.size()) window_[offset] = value;
}

void Adapter::Write16(std::size_t index, std::uint32_t offset, std::uint16_t value) {
    Write8(index, offset, static_cast<std::uint8_t>(value));
    Write8(index, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void Adapter::Write32(std::size_t index, std::uint32_t offset, std::uint32_t value) {
    if (index != 0 || !decodes_.load(std::memory_order_acquire) || offset > config_.window_length - 4) return;
    if (offset >= config_.frames_offset) {
        // Frame memory is the host's until it posts the frame, and the
        // firmware reads a frame only after the post (under the lock), so
        // message writes need no lock.
        if (offset + 4 <= window_.size()) PutLe32(&window_[offset], value);
        return;
    }
    std::unique_lock lock(mutex_);
    if (offset < kRegisterBlockEnd) {
        if (bus_) now_ = std::max(now_, bus_->Now());
        WriteRegister(offset, value);
    }
    bool irq = notify_interrupt_, work = notify_work_;
    notify_interrupt_ = notify_work_ = false;
    lock.unlock();
    if (irq) bus_->InterruptChanged();
    if (work) bus_->WorkPending();
}

// ---- message unit registers ---------------------------------------------

std::uint32_t Adapter::ReadRegister(std::uint32_t offset) {
    switch (offset) {
    case i2o::kRegInterruptStatus:
        return (outbound_posted_count_ > 0 || spurious_status_ > 0) ? i2o::kInterruptReply : 0;
    case i2o::kRegInterruptMask:
        return interrupt_mask_;
    case i2o::kRegInboundQueue: {
        if (inbound_free_count_ == 0) return i2o::kEmptyQueue;
        if (TakeFault(FaultConfig::Kind::NoFreeFrame, 0)) return i2o::kEmptyQueue;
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
    default:
        return 0;
    }
}

void Adapter::WriteRegister(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case i2o::kRegInterruptMask:
        interrupt_mask_ = value;
        UpdateInterrupt();
        break;
    case i2o::kRegInboundQueue: {
        std::uint32_t index = (value - config_.frames_offset) / frame_bytes_;
        bool is_frame = value >= config_.frames_offset && (value - config_.frames_offset) % frame_bytes_ == 0 &&
                        index < config_.frame_count;
        if (!is_frame || frame_owner_[index] != FrameOwner::Host) {
            Trace(TraceEvent::Kind::BadPost, value);
            break;
        }
        frame_owner_[index] = FrameOwner::Posted;
        inbound_posted_[(inbound_posted_head_ + inbound_posted_count_) % inbound_posted_.size()] =
            Posted{value, now_ + config_.message_latency_ns};
        ++inbound_posted_count_;
        Trace(TraceEvent::Kind::FramePosted, value);
        notify_work_ = true;
        break;
    }
    case i2o::kRegOutboundQueue: {
        // A reply frame lent or given back by the host.
        for (std::uint32_t i = 0; i < reply_frames_.size(); ++i) {
            if (reply_frames_[i].address != value) continue;
            if (reply_frames_[i].free) {
                Trace(TraceEvent::Kind::BadReturn, value);  // given back twice
                return;
            }
            reply_frames_[i].free = true;
            outbound_free_[(outbound_free_head_ + outbound_free_count_) % outbound_free_.size()] = i;
            ++outbound_free_count_;
            PostReplies();
            return;
        }
        if (!outbound_ready_ || reply_frames_.size() == config_.max_outbound_frames || value == i2o::kEmptyQueue) {
            Trace(TraceEvent::Kind::BadReturn, value);
            return;
        }
        reply_frames_.push_back(ReplyFrame{value, true});
        outbound_free_[(outbound_free_head_ + outbound_free_count_) % outbound_free_.size()] =
            static_cast<std::uint32_t>(reply_frames_.size() - 1);
        ++outbound_free_count_;
        PostReplies();
        break;
    }
    default:
        break;  // the status register and the rest of the block are read-only
    }
}

void Adapter::UpdateInterrupt() {
    bool level = (outbound_posted_count_ > 0 || spurious_status_ > 0) && !(interrupt_mask_ & i2o::kInterruptReply);
    if (level != interrupt_.load()) {
        interrupt_.store(level);
        notify_interrupt_ = true;
    }
}

// ---- the work loop -------------------------------------------------------

void Adapter::Schedule(std::uint64_t due, int kind, std::uint32_t slot, std::uint64_t arg) {
    std::uint32_t generation = kind == Event::FaultTime || kind == Event::IopReady ||
                                       kind == Event::OutboundInitDone
                                   ? 0
                                   : slots_[slot]->generation;
    events_.push_back(Event{due, event_seq_++, kind, slot, generation, arg});
    std::push_heap(events_.begin(), events_.end());
}

bool Adapter::RunOnce(std::uint64_t now) {
    std::uint64_t event_due = events_.empty() ? scsiport::kNever : events_.front().due;
    std::uint64_t inbound_due = (inbound_posted_count_ > 0 && !free_slots_.empty())
                                    ? inbound_posted_[inbound_posted_head_].due
                                    : scsiport::kNever;
    if (io_) {
        now_ = std::max(now_, now);
        DiskJob probe;
        if (io_->TakeCompletion(&probe)) {
            Slot &s = *slots_[probe.slot];
            s.io_running = false;
            if (s.zombie || s.generation != probe.generation) {
                s.zombie = false;
                FreeSlot(probe.slot);
            } else {
                ChunkDone(probe.slot, probe.result);
            }
            return true;
        }
    }
    if (event_due <= now && event_due <= inbound_due) {
        std::pop_heap(events_.begin(), events_.end());
        Event e = events_.back();
        events_.pop_back();
        now_ = std::max(now_, e.due);
        switch (e.kind) {
        case Event::IopReady:
            if (state_ == i2o::kStateInitializing) SetState(i2o::kStateReset);
            break;
        case Event::OutboundInitDone:
            FinishOutboundInit(e.arg);
            break;
        case Event::FaultTime:
            ArmFault(static_cast<std::uint32_t>(e.arg));
            break;
        case Event::DiskDue:
            if (slots_[e.slot]->busy && slots_[e.slot]->generation == e.generation) RunBlockIoSync(e.slot);
            break;
        case Event::ReplyDue:
            if (slots_[e.slot]->busy && slots_[e.slot]->generation == e.generation) QueueReply(e.slot);
            break;
        }
        return true;
    }
    if (inbound_due <= now) {
        Posted p = inbound_posted_[inbound_posted_head_];
        inbound_posted_head_ = (inbound_posted_head_ + 1) % inbound_posted_.size();
        --inbound_posted_count_;
        now_ = std::max(now_, p.due);
        TakeMessage(p.mfa);
        return true;
    }
    return false;
}

scsiport::Nanoseconds Adapter::RunDue(scsiport::Nanoseconds now) {
    // One step per lock hold, so that register accesses of the host get in
    // between the steps of a long run.
    std::unique_lock lock(mutex_);
    while (RunOnce(now)) {
        lock.unlock();
        lock.lock();
    }
    std::uint64_t next = events_.empty() ? scsiport::kNever : events_.front().due;
    if (inbound_posted_count_ > 0 && !free_slots_.empty())
        next = std::min<std::uint64_t>(next, inbound_posted_[inbound_posted_head_].due);
    bool irq = notify_interrupt_;
    notify_interrupt_ = notify_work_ = false;
    lock.unlock();
    if (irq) bus_->InterruptChanged();
    return next;
}

// ---- slots, DMA, state -----------------------------------------------------

std::uint32_t Adapter::AllocSlot() {
    std::uint32_t index = free_slots_.back();
    free_slots_.pop_back();
    Slot &s = *slots_[index];
    s.busy = true;
    s.drop_reply = false;
    s.device = nullptr;
    s.terminated = 0;
    s.done_bytes = 0;
    s.reply_words = 0;
    return index;
}

void Adapter::FreeSlot(std::uint32_t index) {
    Slot &s = *slots_[index];
    s.busy = false;
    ++s.generation;
    free_slots_.push_back(index);
}

void Adapter::AbandonSlots() {
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        Slot &s = *slots_[i];
        if (!s.busy) continue;
        if (s.io_running) {
            s.zombie = true;  // freed when its disk job comes back
            s.busy = false;
            ++s.generation;
        } else {
            FreeSlot(i);
        }
    }
    reply_queue_count_ = 0;
    lct_waiters_.clear();
}

bool Adapter::Dma(bool to_host, std::uint64_t phys, void *data, std::size_t length) {
    bool ok = to_host ? bus_->DmaWrite(phys, data, length) : bus_->DmaRead(phys, data, length);
    if (!ok) {
        ++stats_.dma_refused;
        Trace(TraceEvent::Kind::DmaRefused, static_cast<std::uint32_t>(phys));
    }
    return ok;
}

void Adapter::Trace(TraceEvent::Kind kind, std::uint32_t a, std::uint32_t b) {
    if (trace_) trace_->Trace(TraceEvent{kind, now_, a, b});
}

void Adapter::SetState(std::uint8_t state) {
    if (state_ != state) Trace(TraceEvent::Kind::StateChanged, state);
    state_ = state;
    WriteStatusArea();
}

void Adapter::WriteStatusArea() {
    std::uint8_t *area = &window_[config_.status_area_offset];
    std::memset(area, 0, 16);
    area[0] = state_;
    area[8] = stopped_ ? blink_code_ : 0;
    area[9] = stopped_ ? 0xBC : 0;
}

void Adapter::ResetIop(bool power_on) {
    AbandonSlots();
    std::vector<Event> keep;
    for (const Event &e : events_)
        if (e.kind == Event::FaultTime) keep.push_back(e);
    events_.clear();
    for (const Event &e : keep) {
        events_.push_back(e);
        std::push_heap(events_.begin(), events_.end());
    }
    for (std::uint32_t i = 0; i < config_.frame_count; ++i) {
        inbound_free_[i] = config_.frames_offset + i * frame_bytes_;
        frame_owner_[i] = FrameOwner::Firmware;
    }
    inbound_free_head_ = 0;
    inbound_free_count_ = config_.frame_count;
    inbound_posted_count_ = 0;
    reply_frames_.clear();
    outbound_free_count_ = outbound_posted_count_ = 0;
    spurious_status_ = 0;
    outbound_ready_ = false;
    if (power_on) interrupt_mask_ = i2o::kInterruptReply;
    // The firmware finds its buses' devices again while it initialises.
    bool changed = false;
    for (auto &d : devices_) {
        if (d->presence == Device::Presence::Added) {
            d->presence = Device::Presence::Visible;
            changed = true;
        }
    }
    if (changed) LctChanged();
    if (!stop_persistent_) {
        stopped_ = false;
        blink_code_ = 0;
        ShowBlinkInConfig();
    }
    SetState(stopped_ ? i2o::kStateFaulted : i2o::kStateInitializing);
    if (!stopped_) Schedule(now_ + config_.reset_time_ns, Event::IopReady, 0, 0);
    UpdateInterrupt();
}

// ---- run-time control -----------------------------------------------------

std::uint16_t Adapter::AddDevice(std::uint32_t port, const DeviceConfig &device, bool visible,
                                 std::string *error) {
    std::lock_guard lock(mutex_);
    if (port >= ports_.size()) {
        *error = "no port " + std::to_string(port);
        return 0;
    }
    std::uint16_t tid = device.tid;
    if (!tid) {
        while (FindDevice(next_tid_, false) || FindPort(next_tid_) >= 0) ++next_tid_;
        tid = next_tid_++;
    } else if (FindDevice(tid, false) || FindPort(tid) >= 0 || tid < 2 || tid > 0xFFE) {
        *error = "TID " + std::to_string(tid) + " is taken or out of range";
        return 0;
    }
    auto dev = std::make_unique<Device>();
    dev->config = device;
    dev->tid = tid;
    dev->port = port;
    dev->user_tid = device.user_tid;
    *error = dev->disk.Open(dev->config, tid);
    if (!error->empty()) return 0;
    dev->presence = visible ? Device::Presence::Visible : Device::Presence::Added;
    devices_.push_back(std::move(dev));
    if (visible) LctChanged();
    return tid;
}

bool Adapter::RemoveDevice(std::uint16_t tid) {
    std::lock_guard lock(mutex_);
    Device *d = FindDevice(tid, false);
    if (!d || d->presence == Device::Presence::Absent) return false;
    bool was_visible = d->presence == Device::Presence::Visible;
    d->presence = Device::Presence::Absent;
    if (was_visible) LctChanged();
    return true;
}

bool Adapter::ClaimDevice(std::uint16_t tid, std::uint16_t user_tid) {
    std::lock_guard lock(mutex_);
    Device *d = FindDevice(tid, false);
    if (!d) return false;
    d->user_tid = user_tid & 0xFFF;
    if (d->presence == Device::Presence::Visible) LctChanged();
    return true;
}

void Adapter::StopWithBlinkCode(std::uint8_t code, bool persistent) {
    std::unique_lock lock(mutex_);
    FaultConfig f;
    f.kind = FaultConfig::Kind::Blink;
    f.code = code;
    f.persistent = persistent;
    FireAction(f);
    bool irq = notify_interrupt_;
    notify_interrupt_ = false;
    lock.unlock();
    if (irq && bus_) bus_->InterruptChanged();
}

void Adapter::PowerLoss() {
    std::unique_lock lock(mutex_);
    FaultConfig f;
    f.kind = FaultConfig::Kind::PowerLoss;
    FireAction(f);
    bool irq = notify_interrupt_;
    notify_interrupt_ = false;
    lock.unlock();
    if (irq && bus_) bus_->InterruptChanged();
}

void Adapter::InjectFault(const FaultConfig &fault) {
    std::unique_lock lock(mutex_);
    faults_.push_back(FaultState{fault, 0, 0});
    std::uint32_t index = static_cast<std::uint32_t>(faults_.size() - 1);
    if (fault.has_time)
        Schedule(fault.at_ns, Event::FaultTime, 0, index);
    else if (fault.after_messages == 0 && fault.probability <= 0)
        ArmFault(index);
    bool irq = notify_interrupt_;
    notify_interrupt_ = false;
    lock.unlock();
    if (irq && bus_) bus_->InterruptChanged();
    if (fault.has_time && bus_) bus_->WorkPending();
}

void Adapter::SetTraceSink(TraceSink *sink) {
    std::lock_guard lock(mutex_);
    trace_ = sink;
}

std::uint8_t Adapter::IopState() {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint32_t Adapter::LctChangeIndicator() {
    std::lock_guard lock(mutex_);
    return lct_indicator_;
}

std::uint16_t Adapter::DeviceTid(const std::string &name) {
    std::lock_guard lock(mutex_);
    for (auto &d : devices_)
        if (d->config.name == name) return d->tid;
    return 0;
}

std::uint16_t Adapter::PortTid(std::uint32_t port) {
    std::lock_guard lock(mutex_);
    return port < ports_.size() ? ports_[port].tid : 0;
}

DiskImage *Adapter::Disk(std::uint16_t tid) {
    std::lock_guard lock(mutex_);
    Device *d = FindDevice(tid, false);
    return d ? &d->disk.Image() : nullptr;
}

std::vector<std::uint8_t> Adapter::SystemTable() {
    std::lock_guard lock(mutex_);
    return system_table_;
}

AdapterStats Adapter::Stats() {
    std::lock_guard lock(mutex_);
    return stats_;
}

}  // namespace adapter
