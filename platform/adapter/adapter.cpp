// The adapter's setup from its description, configuration space access,
// the request slots and timed events, the IOP reset, and the RunDue loop.
#include "platform/adapter/adapter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/adapter/adapter_internal.h"
#include "platform/adapter/option_rom.h"

namespace adapter {

using namespace wire;

Adapter::Adapter(AdapterConfig config) : config_(std::move(config)) {}

Adapter::~Adapter()
{
    io_.reset();  // joins the workers before the slots and disks go away
}

void Adapter::Detach()
{
    // A disk worker tells the bus of each job it finishes: joined here,
    // after the jobs in hand, while the bus is still there.
    io_.reset();
}

std::string Adapter::Open()
{
    std::string error = ValidateAdapterConfig(config_);
    if (!error.empty())
        return error;
    std::vector<std::uint16_t> used;
    auto take_tid = [&](std::uint16_t wanted, std::uint16_t automatic,
                        std::string *err) -> std::uint16_t {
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
        std::uint16_t tid =
            take_tid(config_.ports[p].tid, static_cast<std::uint16_t>(0x008 + p), &error);
        if (!tid)
            return "port " + std::to_string(p) + ": " + error;
        ports_.push_back(Port{config_.ports[p], tid});
    }
    for (std::size_t p = 0; p < config_.ports.size(); ++p) {
        for (const DeviceConfig &dc : config_.ports[p].devices) {
            auto dev = std::make_unique<Device>();
            dev->config = dc;
            while (!dc.tid && std::find(used.begin(), used.end(), next_tid_) != used.end())
                ++next_tid_;
            dev->tid = take_tid(dc.tid, dc.tid ? 0 : next_tid_, &error);
            if (!dev->tid)
                return "device " + dc.name + ": " + error;
            if (!dc.tid)
                ++next_tid_;
            dev->port = static_cast<std::uint32_t>(p);
            dev->user_tid = dc.user_tid;
            dev->presence = dc.present ? Device::Presence::Visible : Device::Presence::Absent;
            error = dev->disk.Open(dev->config, dev->tid);
            if (!error.empty())
                return "device " + dc.name + ": " + error;
            devices_.push_back(std::move(dev));
        }
    }

    frame_bytes_ = config_.frame_size_words * 4;
    window_.assign(
        config_.frames_offset + static_cast<std::size_t>(config_.frame_count) * frame_bytes_, 0);
    inbound_free_.assign(config_.frame_count, 0);
    inbound_posted_.assign(config_.frame_count, Posted{0, 0});
    frame_owner_.assign(config_.frame_count, FrameOwner::Firmware);
    for (std::uint32_t i = 0; i < config_.frame_count; ++i)
        inbound_free_[i] = config_.frames_offset + i * frame_bytes_;
    inbound_free_count_ = config_.frame_count;
    std::uint32_t outbound = config_.max_outbound_frames;
    reply_frames_.reserve(outbound);
    reply_frame_table_.assign(2 * static_cast<std::size_t>(outbound) + 1, 0);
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
    taken_.assign(config_.frame_count, 0);
    released_.assign(config_.frame_count, 0);
    completions_.assign(slot_count, DiskJob{});
    caller_jobs_.reserve(slot_count);
    caller_done_.reserve(slot_count);
    pass_jobs_.reserve(slot_count);
    pass_run_.reserve(slot_count);
    pass_answered_.assign(slot_count, 0);
    lct_waiters_.reserve(slot_count);
    events_.reserve(2 * slot_count + config_.faults.size() + 16);
    for (const FaultConfig &f : config_.faults)
        faults_.push_back(FaultState{f, 0, 0});
    rng_ = config_.seed ? config_.seed : 1;
    bar0_ = static_cast<std::uint32_t>(config_.window_base) & ~(config_.window_length - 1);
    InitConfigSpace();
    if (config_.rom.enabled)
        rom_ = BuildOptionRom(config_.rom, {bar0_});
    Answer(AnswerPoint::OptionRom, rom_.data(), rom_.size());
    return {};
}

void Adapter::Attach(scsiport::HostBus *bus)
{
    assert(!slots_.empty() && "Open must succeed before Attach");
    std::unique_lock lock(mutex_);
    bus_ = bus;
    now_ = bus->Now();
    if (config_.async_io && !io_)
        io_ =
            std::make_unique<DiskIo>(config_.io_threads, static_cast<std::uint32_t>(slots_.size()),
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

std::uint32_t Adapter::ConfigRead(std::uint32_t offset, void *buffer, std::uint32_t length)
{
    std::lock_guard lock(mutex_);
    if (offset >= sizeof config_space_)
        return 0;
    std::uint32_t n = std::min<std::uint32_t>(length, sizeof config_space_ - offset);
    PutLe32(config_space_ + 0x10, bar0_);
    std::memcpy(buffer, config_space_ + offset, n);
    return n;
}

std::uint32_t Adapter::ConfigWrite(std::uint32_t offset, const void *buffer, std::uint32_t length)
{
    std::lock_guard lock(mutex_);
    if (offset >= sizeof config_space_)
        return 0;
    std::uint32_t n = std::min<std::uint32_t>(length, sizeof config_space_ - offset);
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    for (std::uint32_t i = 0; i < n; ++i)
        WriteConfigByte(offset + i, bytes[i]);
    return n;
}

std::size_t Adapter::RangeCount() const
{
    return rom_.empty() ? 1 : 2;
}

scsiport::MemoryRange Adapter::Range(std::size_t index) const
{
    if (index == 1 && !rom_.empty())
        return {scsiport::MemoryRange::Kind::LegacyRom, config_.rom.address,
                static_cast<std::uint32_t>(rom_.size())};
    return {scsiport::MemoryRange::Kind::Bar, bar0_, config_.window_length};
}

bool Adapter::WindowDecodes() const
{
    return config_space_[4] & 0x02;
}

// ---- the work loop -------------------------------------------------------

void Adapter::Schedule(std::uint64_t due, int kind, std::uint32_t slot, std::uint64_t arg)
{
    std::uint32_t generation =
        kind == Event::FaultTime || kind == Event::IopReady || kind == Event::OutboundInitDone
            ? 0
            : slots_[slot]->generation.load();
    events_.push_back(Event{due, event_seq_++, kind, slot, generation, arg});
    std::push_heap(events_.begin(), events_.end());
}

void Adapter::RunEvent(const Event &e)
{
    now_ = std::max(now_, e.due);
    switch (e.kind) {
    case Event::IopReady:
        if (state_ == i2o::kStateInitializing)
            SetState(i2o::kStateReset);
        break;
    case Event::OutboundInitDone: FinishOutboundInit(e.arg); break;
    case Event::FaultTime: ArmFault(static_cast<std::uint32_t>(e.arg)); break;
    case Event::DiskDue:
        if (slots_[e.slot]->busy && slots_[e.slot]->generation == e.generation)
            RunBlockIoSync(e.slot);
        break;
    case Event::ReplyDue:
        if (slots_[e.slot]->busy && slots_[e.slot]->generation == e.generation)
            QueueReply(e.slot);
        break;
    }
}

Adapter::Event Adapter::PopEvent()
{
    std::pop_heap(events_.begin(), events_.end());
    Event e = events_.back();
    events_.pop_back();
    return e;
}

// One step of the deterministic mode: the single most urgent piece of work,
// so that the order of events and messages is the same in every run.
bool Adapter::RunOnce(std::uint64_t now)
{
    if (reply_queue_count_ > 0 && PostReplies())
        return true;
    std::uint64_t event_due = events_.empty() ? scsiport::kNever : events_.front().due;
    bool take = false;
    Posted p{};
    if (inbound_waiting_.load(std::memory_order_acquire) > 0 && !free_slots_.empty()) {
        // Peek and take in one hold of the queue lock.
        std::lock_guard queue(queue_mutex_);
        if (inbound_posted_count_ > 0) {
            p = inbound_posted_[inbound_posted_head_];
            take = p.due <= now && p.due < event_due;
            if (take) {
                inbound_posted_head_ = (inbound_posted_head_ + 1) % inbound_posted_.size();
                --inbound_posted_count_;
                inbound_waiting_.store(inbound_posted_count_, std::memory_order_release);
            }
        }
    }
    if (take) {
        now_ = std::max(now_, p.due);
        TakeMessage(p.mfa);
        return true;
    }
    if (event_due <= now) {
        RunEvent(PopEvent());
        return true;
    }
    return false;
}

// One pass of the real-time mode: every finished disk job, every due event,
// every posted message and every waiting reply, each kind taken under one
// hold of its lock. Order between the kinds does not matter here (nothing
// in real time is reproducible), and batching is what keeps the firmware
// thread from trading a lock with the host or the workers per message.
bool Adapter::RunBatch(std::uint64_t now)
{
    bool did = false;
    now_ = std::max(now_, now);
    in_batch_ = true;
    auto finish = [this](const DiskJob &job) {
        Slot &s = *slots_[job.slot];
        s.io_running = false;
        --io_outstanding_;
        if (s.zombie || s.generation != job.generation) {
            s.zombie = false;
            FreeSlot(job.slot);
        } else {
            s.in_host = job.in_host;
            ChunkDone(job.slot, job.result);
        }
    };
    std::size_t n = io_->TakeCompletions(completions_.data(), completions_.size());
    for (std::size_t i = 0; i < n; ++i)
        finish(completions_[i]);
    did = n > 0;
    if (!caller_done_.empty()) {
        // Finishing one may leave its next chunk in caller_jobs_, never
        // here: only RunCallerWork adds results, under the lock this pass
        // holds.
        for (const DiskJob &job : caller_done_)
            finish(job);
        caller_done_.clear();
        did = true;
    }
    if (!host_pass_ && !caller_jobs_.empty()) {
        // Left by a host thread that did not come back for them: a worker's.
        for (const DiskJob &job : caller_jobs_)
            SubmitToWorkers(job);
        caller_jobs_.clear();
        caller_waiting_.store(0, std::memory_order_relaxed);
    }
    while (!events_.empty() && events_.front().due <= now) {
        RunEvent(PopEvent());
        did = true;
    }
    taken_count_ = 0;
    if (inbound_waiting_.load(std::memory_order_acquire) > 0) {
        std::lock_guard queue(queue_mutex_);
        std::size_t room = std::min(free_slots_.size(), taken_.size());
        while (taken_count_ < room && inbound_posted_count_ > 0 &&
               inbound_posted_[inbound_posted_head_].due <= now) {
            taken_[taken_count_++] = inbound_posted_[inbound_posted_head_].mfa;
            inbound_posted_head_ = (inbound_posted_head_ + 1) % inbound_posted_.size();
            --inbound_posted_count_;
        }
        inbound_waiting_.store(inbound_posted_count_, std::memory_order_release);
    }
    did = did || taken_count_ > 0;
    // An IOP reset among these messages empties taken_ (see ResetIop).
    for (std::size_t i = 0; i < taken_count_; ++i)
        TakeMessage(taken_[i]);
    taken_count_ = 0;
    // Finishing a read may start the next chunk of its request, as another
    // pass job.
    while (!pass_jobs_.empty()) {
        pass_run_.swap(pass_jobs_);
        io_->ReadCachedShared(pass_run_.data(), pass_answered_.data(), pass_run_.size());
        for (std::size_t i = 0; i < pass_run_.size(); ++i) {
            if (pass_answered_[i])
                finish(pass_run_[i]);
            else
                SubmitToWorkers(pass_run_[i]);  // from the medium
        }
        pass_run_.clear();
        did = true;
    }
    in_batch_ = false;
    if (reply_queue_count_ == 0)
        FlushReleasedFrames();
    else if (PostReplies())  // frees the released frames too
        did = true;
    return did;
}

scsiport::Nanoseconds Adapter::RunDue(scsiport::Nanoseconds now)
{
    // The lock is let go between steps (deterministic) or passes (real
    // time), so that control calls and configuration reads get in between.
    std::unique_lock lock(mutex_);
    running_.store(true);
    scsiport::Nanoseconds next = RunDueLocked(now, lock, false);
    RunAgainIfAsked(&next, false);
    return next;
}

// A host thread that would run the firmware but finds another thread inside
// it leaves the work to that one: it raises `again_`, and a run looks at
// `again_` once it has let go of the lock and runs once more when it is
// set. A holder that is not a run (a control call, say) does not look, so
// the firmware's own thread is asked then. The raise, the try of the lock,
// the release and the look are all sequentially consistent, so either the
// try sees the lock free or the look sees the raise.
bool Adapter::TryRunDue(scsiport::Nanoseconds now, scsiport::Nanoseconds *next)
{
    again_.store(true);
    if (!RunIfFree(now, next, true))
        return false;
    RunAgainIfAsked(next, true);
    return true;
}

bool Adapter::RunCallerWork()
{
    // Most submissions leave nothing: they do not take the lock then.
    if (caller_waiting_.load(std::memory_order_acquire) == 0)
        return false;
    thread_local std::vector<DiskJob> jobs;
    {
        std::lock_guard lock(mutex_);
        if (caller_jobs_.empty())
            return false;
        jobs.assign(caller_jobs_.begin(), caller_jobs_.end());
        caller_jobs_.clear();
        caller_waiting_.store(0, std::memory_order_relaxed);
    }
    for (DiskJob &job : jobs)
        DiskIo::Execute(job);
    {
        std::lock_guard lock(mutex_);
        caller_done_.insert(caller_done_.end(), jobs.begin(), jobs.end());
    }
    jobs.clear();
    return true;
}

bool Adapter::RunIfFree(scsiport::Nanoseconds now, scsiport::Nanoseconds *next, bool host_run)
{
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (!running_.load())
            bus_->WorkPending();
        return false;
    }
    again_.store(false);  // this run does what was asked
    running_.store(true);
    *next = RunDueLocked(now, lock, host_run);
    return true;
}

void Adapter::RunAgainIfAsked(scsiport::Nanoseconds *next, bool host_run)
{
    for (;;) {
        if (!again_.load() || !RunIfFree(bus_->Now(), next, host_run))
            return;
    }
}

scsiport::Nanoseconds Adapter::RunDueLocked(scsiport::Nanoseconds now, std::unique_lock<SpinMutex> &lock,
                                            bool host_run)
{
    for (;;) {
        for (;;) {
            host_pass_ = host_run;
            const bool did = io_ ? RunBatch(now) : RunOnce(now);
            host_pass_ = false;
            if (!did)
                break;
            lock.unlock();
            lock.lock();
        }
        if (!host_run || inbound_waiting_.load(std::memory_order_acquire) == 0)
            break;
        // A message whose latency ran out while the passes went on (the
        // host thread's own, say) is taken now: the thread leaves only
        // timed work behind. What remains is either due later, or posted
        // after this look by another thread, which has seen to it.
        const std::uint64_t later = bus_->Now();
        if (!PostedDueBy(later))
            break;
        now = later;
    }
    std::uint64_t next = events_.empty() ? scsiport::kNever : events_.front().due;
    bool irq = false;
    // The queue lock only when there is something to look at: a firmware
    // thread polling an idle adapter must not take the lock that every
    // register access of the host needs.
    if (inbound_waiting_.load(std::memory_order_acquire) > 0 || reply_queue_count_ > 0 ||
        notify_interrupt_.load(std::memory_order_relaxed)) {
        std::lock_guard queue(queue_mutex_);
        if (inbound_posted_count_ > 0 && !free_slots_.empty())
            next = std::min<std::uint64_t>(next, inbound_posted_[inbound_posted_head_].due);
        // A frame given back while this run went on lets waiting replies out.
        if (reply_queue_count_ > 0 && outbound_free_count_ > 0)
            next = std::min<std::uint64_t>(next, now);
        irq = notify_interrupt_;
        notify_interrupt_ = notify_work_ = false;
    }
    running_.store(false);  // from here on a host thread's raise of again_ needs the look after the release
    lock.unlock();
    if (irq)
        bus_->InterruptChanged();
    return next;
}

bool Adapter::PostedDueBy(std::uint64_t when)
{
    if (inbound_waiting_.load(std::memory_order_acquire) == 0 || free_slots_.empty())
        return false;
    std::lock_guard queue(queue_mutex_);
    return inbound_posted_count_ > 0 && inbound_posted_[inbound_posted_head_].due <= when;
}

// ---- slots, DMA, state -----------------------------------------------------

std::uint32_t Adapter::AllocSlot()
{
    std::uint32_t index = free_slots_.back();
    free_slots_.pop_back();
    Slot &s = *slots_[index];
    s.busy = true;
    s.delayed = false;
    s.device = nullptr;
    s.terminated = 0;
    s.done_bytes = 0;
    s.reply_words = 0;
    return index;
}

void Adapter::FreeSlot(std::uint32_t index)
{
    Slot &s = *slots_[index];
    s.busy = false;
    ++s.generation;
    free_slots_.push_back(index);
}

void Adapter::AbandonSlots()
{
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        Slot &s = *slots_[i];
        if (!s.busy)
            continue;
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

bool Adapter::Dma(bool to_host, std::uint64_t phys, void *data, std::size_t length)
{
    bool ok = to_host ? bus_->DmaWrite(phys, data, length) : bus_->DmaRead(phys, data, length);
    if (!ok) {
        ++stats_.dma_refused;
        Trace(TraceEvent::Kind::DmaRefused, static_cast<std::uint32_t>(phys));
    }
    return ok;
}

void Adapter::Trace(TraceEvent::Kind kind, std::uint32_t a, std::uint32_t b)
{
    TraceAt(now_, kind, a, b);
}

void Adapter::TraceAt(std::uint64_t time, TraceEvent::Kind kind, std::uint32_t a, std::uint32_t b)
{
    if (TraceSink *sink = trace_.load())
        sink->Trace(TraceEvent{kind, time, a, b});
}

void Adapter::TakeNotifications(bool *irq, bool *work)
{
    std::lock_guard queue(queue_mutex_);
    *irq = notify_interrupt_;
    *work = notify_work_;
    notify_interrupt_ = notify_work_ = false;
}

void Adapter::SetState(std::uint8_t state)
{
    if (state_ != state)
        Trace(TraceEvent::Kind::StateChanged, state);
    state_ = state;
    WriteStatusArea();
}

void Adapter::WriteStatusArea()
{
    std::uint8_t *area = &window_[config_.status_area_offset];
    std::memset(area, 0, 16);
    area[0] = state_;
    area[8] = stopped_ ? blink_code_ : 0;
    area[9] = stopped_ ? 0xBC : 0;
}

void Adapter::ResetIop(bool power_on)
{
    AbandonSlots();
    // Messages a real-time pass took along with the one that reset are
    // lost with the inbound queue, and frames it was to free are free now.
    taken_count_ = 0;
    released_count_ = 0;
    std::vector<Event> keep;
    for (const Event &e : events_)
        if (e.kind == Event::FaultTime)
            keep.push_back(e);
    events_.clear();
    for (const Event &e : keep) {
        events_.push_back(e);
        std::push_heap(events_.begin(), events_.end());
    }
    {
        std::lock_guard queue(queue_mutex_);
        for (std::uint32_t i = 0; i < config_.frame_count; ++i) {
            inbound_free_[i] = config_.frames_offset + i * frame_bytes_;
            frame_owner_[i] = FrameOwner::Firmware;
        }
        inbound_free_head_ = 0;
        inbound_free_count_ = config_.frame_count;
        inbound_posted_count_ = 0;
        inbound_waiting_.store(0, std::memory_order_release);
        ForgetReplyFrames();
        outbound_free_count_ = outbound_posted_count_ = 0;
        replies_wait_for_frame_ = false;
        spurious_status_ = 0;
        outbound_ready_ = false;
        if (power_on)
            interrupt_mask_ = i2o::kInterruptReply;
        UpdateInterrupt();
    }
    // The firmware finds its buses' devices again while it initialises.
    bool changed = false;
    for (auto &d : devices_) {
        if (d->presence == Device::Presence::Added) {
            d->presence = Device::Presence::Visible;
            changed = true;
        }
    }
    if (changed)
        LctChanged();
    if (!stop_persistent_) {
        stopped_ = false;
        blink_code_ = 0;
        ShowBlinkInConfig();
    }
    SetState(stopped_ ? i2o::kStateFaulted : i2o::kStateInitializing);
    if (!stopped_)
        Schedule(now_ + config_.reset_time_ns, Event::IopReady, 0, 0);
}

}  // namespace adapter
