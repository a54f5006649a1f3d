// The request queues: submission, the start rules (NextRequest,
// NextLuRequest), completion with its checks, BUSY requeue, timeouts that
// lead to HwResetBus, and delivery to the caller.
//
// A request lives in a Slot of its adapter from submission to delivery. The
// miniport is handed the slot's own SCSI_REQUEST_BLOCK and SRB extension;
// when it completes them both are filled with a poison pattern, and the
// pattern is checked before the slot is used again, so a write after
// completion is found. Nothing on this path allocates.
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

constexpr std::uint8_t kPoison = 0xDB;
constexpr Nanoseconds kTick = 1'000'000'000;

bool ValidStatus(UCHAR status)
{
    switch (SRB_STATUS(status)) {
    case SRB_STATUS_SUCCESS: case SRB_STATUS_ABORTED: case SRB_STATUS_ABORT_FAILED:
    case SRB_STATUS_ERROR: case SRB_STATUS_BUSY: case SRB_STATUS_INVALID_REQUEST:
    case SRB_STATUS_INVALID_PATH_ID: case SRB_STATUS_NO_DEVICE: case SRB_STATUS_TIMEOUT:
    case SRB_STATUS_SELECTION_TIMEOUT: case SRB_STATUS_COMMAND_TIMEOUT: case SRB_STATUS_MESSAGE_REJECTED:
    case SRB_STATUS_BUS_RESET: case SRB_STATUS_PARITY_ERROR: case SRB_STATUS_REQUEST_SENSE_FAILED:
    case SRB_STATUS_NO_HBA: case SRB_STATUS_DATA_OVERRUN: case SRB_STATUS_UNEXPECTED_BUS_FREE:
    case SRB_STATUS_PHASE_SEQUENCE_FAILURE: case SRB_STATUS_BAD_SRB_BLOCK_LENGTH:
    case SRB_STATUS_REQUEST_FLUSHED: case SRB_STATUS_INVALID_LUN: case SRB_STATUS_INVALID_TARGET_ID:
    case SRB_STATUS_BAD_FUNCTION: case SRB_STATUS_ERROR_RECOVERY:
        return true;
    default:
        return false;
    }
}

bool KnownFunction(UCHAR function)
{
    return function <= SRB_FUNCTION_FLUSH || (function >= SRB_FUNCTION_ABORT_COMMAND &&
                                              function <= SRB_FUNCTION_REMOVE_DEVICE);
}

// Requests the port driver sends whatever the state of their unit.
bool Unqueued(UCHAR function)
{
    return function == SRB_FUNCTION_ABORT_COMMAND || function == SRB_FUNCTION_RESET_BUS ||
           function == SRB_FUNCTION_RESET_DEVICE;
}

std::uint32_t ExtensionStride(const Adapter &adapter)
{
    return (adapter.init.SrbExtensionSize + 15u) & ~15u;
}

void Poison(Adapter &adapter, Slot &slot)
{
    std::memset(static_cast<void *>(&slot.srb), kPoison, sizeof slot.srb);
    if (slot.extension != nullptr) {
        std::memset(slot.extension, kPoison, adapter.init.SrbExtensionSize);
    }
    std::memset(slot.sense, kPoison, sizeof slot.sense);
    slot.poisoned = true;
}

// First byte of [data, data + length) that lost the poison, or -1.
long Unpoisoned(const void *data, std::size_t length)
{
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    constexpr std::uint64_t kWord = 0x0101010101010101ull * kPoison;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if (word != kWord) {
            break;
        }
    }
    for (; i < length; ++i) {
        if (bytes[i] != kPoison) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

LogicalUnit &UnitOf(Adapter &adapter, const Slot &slot)
{
    return adapter.lus[slot.lu];
}

// The next queued request that may start: the first whose unit takes it.
Slot *NextStartable(Adapter &adapter)
{
    const bool several = adapter.init.MultipleRequestPerLu || adapter.init.TaggedQueuing;
    for (Slot *slot = adapter.queue.head; slot != nullptr; slot = slot->next) {
        const LogicalUnit &unit = UnitOf(adapter, *slot);
        if (Unqueued(slot->original.Function) || unit.active == 0 || (unit.more && several)) {
            return slot;
        }
    }
    return nullptr;
}

void Deliver(Adapter &adapter, Slot &slot)
{
    adapter.deliveries.push_back({slot.done, slot.context, slot.caller});
    ++adapter.stats.requests_completed;
}

void FreeSlot(Adapter &adapter, Slot &slot)
{
    // `caller` stays for the findings about a late completion.
    slot.state = Slot::State::Free;
    adapter.free.PushBack(&slot);
}

// Results of a finished request into the caller's record.
void CopyResults(Adapter &adapter, Slot &slot, UCHAR status)
{
    SCSI_REQUEST_BLOCK &caller = *slot.caller;
    caller.SrbStatus = status;
    caller.ScsiStatus = slot.srb.ScsiStatus;
    ULONG transferred = slot.srb.DataTransferLength;
    if (transferred > slot.original.DataTransferLength) {
        adapter.machine->Report(&adapter, Violation::BadArgument, &slot,
                                "DataTransferLength raised above the request's buffer; kept at the buffer's length");
        transferred = slot.original.DataTransferLength;
    }
    caller.DataTransferLength = transferred;
    if ((status & SRB_STATUS_AUTOSENSE_VALID) != 0 && caller.SenseInfoBuffer != nullptr) {
        std::memcpy(caller.SenseInfoBuffer, slot.sense, slot.original.SenseInfoBufferLength);
    }
}

}  // namespace

Slot *SlotOf(Adapter &adapter, const SCSI_REQUEST_BLOCK *srb)
{
    if (adapter.slots.empty() || srb == nullptr) {
        return nullptr;
    }
    const auto *first = reinterpret_cast<const std::uint8_t *>(&adapter.slots.front().srb);
    const auto *at = reinterpret_cast<const std::uint8_t *>(srb);
    if (at < first) {
        return nullptr;
    }
    const std::size_t index = static_cast<std::size_t>(at - first) / sizeof(Slot);
    if (index >= adapter.slots.size() || &adapter.slots[index].srb != srb) {
        return nullptr;
    }
    return &adapter.slots[index];
}

void SlotList::PushBack(Slot *slot)
{
    slot->next = nullptr;
    slot->prev = tail;
    (tail != nullptr ? tail->next : head) = slot;
    tail = slot;
    ++count;
}

void SlotList::PushFront(Slot *slot)
{
    slot->prev = nullptr;
    slot->next = head;
    (head != nullptr ? head->prev : tail) = slot;
    head = slot;
    ++count;
}

void SlotList::Remove(Slot *slot)
{
    (slot->prev != nullptr ? slot->prev->next : head) = slot->next;
    (slot->next != nullptr ? slot->next->prev : tail) = slot->prev;
    slot->next = slot->prev = nullptr;
    --count;
}

void SetUpRequestSlots(Adapter &adapter)
{
    MachineState &machine = *adapter.machine;
    const std::uint32_t count = machine.config.max_requests;
    adapter.slots = std::vector<Slot>(count);
    const std::uint32_t stride = ExtensionStride(adapter);
    if (stride != 0) {
        adapter.srb_extensions = machine.Allocate(stride * count, false, 0);
    }
    const std::size_t pages = machine.config.max_transfer / kPageSize + 2;
    for (std::uint32_t i = 0; i < count; ++i) {
        Slot &slot = adapter.slots[i];
        slot.extension = stride != 0 ? adapter.srb_extensions.data + std::size_t{stride} * i : nullptr;
        slot.data.frames.reserve(pages);
        adapter.free.PushBack(&slot);
    }
    machine.words.Publish(adapter.slots.data(), sizeof(Slot) * count);

    adapter.buses = adapter.config.NumberOfBuses != 0 ? adapter.config.NumberOfBuses : 1;
    adapter.targets = adapter.config.MaximumNumberOfTargets != 0 ? adapter.config.MaximumNumberOfTargets
                                                                 : SCSI_MAXIMUM_TARGETS;
    const std::uint32_t units = adapter.buses * adapter.targets * SCSI_MAXIMUM_LOGICAL_UNITS;
    adapter.lus = std::vector<LogicalUnit>(units);
    const std::uint32_t lu_stride = (adapter.init.SpecificLuExtensionSize + 15u) & ~15u;
    if (lu_stride != 0) {
        adapter.lu_extensions = machine.Allocate(lu_stride * units, false, 0);
        for (std::uint32_t i = 0; i < units; ++i) {
            adapter.lus[i].extension = adapter.lu_extensions.data + std::size_t{lu_stride} * i;
        }
    }
    adapter.deliveries.reserve(count);
}

bool SubmitRequest(Adapter &adapter, SCSI_REQUEST_BLOCK *srb, CompletionRoutine done, void *context)
{
    MachineState &machine = *adapter.machine;
    if (srb == nullptr) {
        return false;
    }
    UCHAR refusal = SRB_STATUS_PENDING;
    if (!adapter.initialized || machine.shut_down) {
        refusal = SRB_STATUS_NO_HBA;
    } else if (srb->PathId >= adapter.buses) {
        refusal = SRB_STATUS_INVALID_PATH_ID;
    } else if (srb->TargetId >= adapter.targets) {
        refusal = SRB_STATUS_INVALID_TARGET_ID;
    } else if (srb->Lun >= SCSI_MAXIMUM_LOGICAL_UNITS) {
        refusal = SRB_STATUS_INVALID_LUN;
    } else if (!KnownFunction(srb->Function) || srb->CdbLength > sizeof srb->Cdb ||
               (srb->DataTransferLength != 0 && srb->DataBuffer == nullptr) ||
               srb->DataTransferLength > machine.config.max_transfer ||
               (srb->SenseInfoBufferLength != 0 && srb->SenseInfoBuffer == nullptr)) {
        refusal = SRB_STATUS_INVALID_REQUEST;
    }
    if (refusal != SRB_STATUS_PENDING) {
        srb->SrbStatus = refusal;
        return false;
    }

    // Inside one of the adapter's callbacks the lock is already ours; the
    // request is only queued then.
    const bool nested = OwnedByMe(adapter);
    if (!nested) {
        adapter.lock.lock();
        adapter.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    Slot *slot = adapter.free.head;
    if (slot == nullptr) {
        if (!nested) {
            Release(adapter);
        }
        srb->SrbStatus = SRB_STATUS_BUSY;
        return false;
    }
    adapter.free.Remove(slot);
    CheckPoison(adapter, *slot);
    slot->original = *srb;
    SCSI_REQUEST_BLOCK &own = slot->original;
    own.Length = sizeof(SCSI_REQUEST_BLOCK);
    own.SrbStatus = SRB_STATUS_PENDING;
    own.ScsiStatus = 0;
    own.SrbExtension = slot->extension;
    own.SenseInfoBuffer = own.SenseInfoBufferLength != 0 ? slot->sense : nullptr;
    own.OriginalRequest = nullptr;
    own.InternalStatus = 0;
    own.NextSrb = nullptr;
    slot->caller = srb;
    slot->done = done;
    slot->context = context;
    slot->number = adapter.next_number++;
    slot->lu = (srb->PathId * adapter.targets + srb->TargetId) * SCSI_MAXIMUM_LOGICAL_UNITS + srb->Lun;
    slot->timeouts = 0;
    slot->busy_retries = 0;
    ++adapter.outstanding;
    slot->state = Slot::State::Queued;
    adapter.queue.PushBack(slot);
    if (own.Function == SRB_FUNCTION_ABORT_COMMAND) {
        // The request to abort, by the caller's record: one the miniport
        // holds is named to it in NextSrb; one still waiting here is taken
        // back at once; any other cannot be aborted.
        Slot *target = nullptr;
        for (Slot &other : adapter.slots) {
            if (&other != slot && other.caller == srb->NextSrb && srb->NextSrb != nullptr &&
                other.state != Slot::State::Free && other.state != Slot::State::Abandoned) {
                target = &other;
            }
        }
        if (target != nullptr && target->state == Slot::State::Active) {
            own.NextSrb = &target->srb;
        } else if (target != nullptr) {
            FinishSlot(adapter, *target, SRB_STATUS_ABORTED);
            FinishSlot(adapter, *slot, SRB_STATUS_SUCCESS);
        } else {
            FinishSlot(adapter, *slot, SRB_STATUS_ABORT_FAILED);
        }
    }
    if (!nested) {
        StartRequests(adapter);
        // Real time: what could not start here is for the service thread.
        const bool wake = !adapter.queue.Empty() || !adapter.waiting.Empty() || adapter.timer_changed;
        adapter.timer_changed = false;
        Release(adapter);
        DeliverCompletions(adapter);
        if (wake && !machine.Deterministic()) {
            WakeAdapter(adapter);
        }
    }
    return true;
}

bool StartRequests(Adapter &adapter)
{
    MachineState &machine = *adapter.machine;
    bool progress = false;
    while (adapter.ready && machine.Now() >= adapter.hold_until) {
        Slot *slot = NextStartable(adapter);
        if (slot == nullptr) {
            break;
        }
        adapter.queue.Remove(slot);
        const SCSI_REQUEST_BLOCK &own = slot->original;
        if (own.DataTransferLength != 0 &&
            !machine.phys.Map(slot->data, own.DataBuffer, own.DataTransferLength, machine.config.memory.run_pages)) {
            // Host RAM is full: try again later, as for BUSY.
            slot->state = Slot::State::Waiting;
            slot->retry_at = machine.Now() + machine.config.busy_retry_delay;
            adapter.waiting.PushBack(slot);
            continue;
        }
        CheckPoison(adapter, *slot);
        slot->srb = own;
        if (slot->extension != nullptr) {
            std::memset(slot->extension, 0, adapter.init.SrbExtensionSize);
        }
        if (own.SenseInfoBufferLength != 0) {
            std::memset(slot->sense, 0, own.SenseInfoBufferLength);
        }
        slot->state = Slot::State::Active;
        slot->deadline = own.TimeOutValue != 0 ? machine.Now() + Nanoseconds{own.TimeOutValue} * kTick : kNever;
        adapter.running.PushBack(slot);
        LogicalUnit &unit = UnitOf(adapter, *slot);
        ++unit.active;
        unit.more = false;
        adapter.ready = false;
        if (adapter.next_tick == kNever && slot->deadline != kNever) {
            adapter.next_tick = machine.Now() + kTick;
        }
        machine.Record(adapter, TraceEvent::Kind::StartIo, slot->number, 0);
        Call(adapter, Callback::StartIo, [&] { adapter.init.HwStartIo(adapter.extension.data, &slot->srb); });
        progress = true;
    }
    return progress;
}

void CompleteFromMiniport(Adapter &adapter, SCSI_REQUEST_BLOCK *srb)
{
    MachineState &machine = *adapter.machine;
    Slot *slot = SlotOf(adapter, srb);
    if (slot == nullptr) {
        machine.Report(&adapter, Violation::UnknownSrb, nullptr,
                       "RequestComplete for an SRB the port driver did not hand to this adapter");
        return;
    }
    if (slot->state == Slot::State::Abandoned) {
        // The port driver gave up on it; the late completion frees the slot.
        Poison(adapter, *slot);
        FreeSlot(adapter, *slot);
        return;
    }
    if (slot->state != Slot::State::Active) {
        machine.Report(&adapter, slot->state == Slot::State::Free ? Violation::CompletedTwice : Violation::UnknownSrb,
                       slot, slot->state == Slot::State::Free ? "RequestComplete again after it was completed"
                                                              : "RequestComplete for a request not yet started");
        return;
    }
    UCHAR status = slot->srb.SrbStatus;
    if (!ValidStatus(status)) {
        char text[80];
        std::snprintf(text, sizeof text, "completed with SrbStatus 0x%02x; the caller gets SRB_STATUS_ERROR", status);
        machine.Report(&adapter, Violation::InvalidSrbStatus, slot, text);
        status = SRB_STATUS_ERROR;
    }
    adapter.running.Remove(slot);
    --UnitOf(adapter, *slot).active;
    machine.phys.Unmap(slot->data);
    machine.Record(adapter, TraceEvent::Kind::Complete, slot->number, status);
    if (SRB_STATUS(status) == SRB_STATUS_BUSY && slot->busy_retries < machine.config.busy_retry_limit &&
        !Unqueued(slot->original.Function)) {
        ++slot->busy_retries;
        ++adapter.stats.busy_requeues;
        Poison(adapter, *slot);
        slot->state = Slot::State::Waiting;
        slot->retry_at = machine.Now() + machine.config.busy_retry_delay;
        adapter.waiting.PushBack(slot);
        return;
    }
    CopyResults(adapter, *slot, status);
    Poison(adapter, *slot);
    Deliver(adapter, *slot);
    --adapter.outstanding;
    FreeSlot(adapter, *slot);
}

void FinishSlot(Adapter &adapter, Slot &slot, UCHAR status)
{
    switch (slot.state) {
    case Slot::State::Queued: adapter.queue.Remove(&slot); break;
    case Slot::State::Waiting: adapter.waiting.Remove(&slot); break;
    case Slot::State::Active:
        adapter.running.Remove(&slot);
        --UnitOf(adapter, slot).active;
        break;
    case Slot::State::Free:
    case Slot::State::Abandoned:
        return;
    }
    adapter.machine->phys.Unmap(slot.data);
    SCSI_REQUEST_BLOCK &caller = *slot.caller;
    caller.SrbStatus = status;
    caller.ScsiStatus = 0;
    caller.DataTransferLength = 0;
    Deliver(adapter, slot);
    --adapter.outstanding;
    if (slot.state == Slot::State::Active) {
        // The miniport still holds the SRB: the slot waits for its
        // completion and is never handed out before.
        slot.state = Slot::State::Abandoned;
    } else {
        FreeSlot(adapter, slot);
    }
}

void CheckPoison(Adapter &adapter, Slot &slot)
{
    if (!slot.poisoned) {
        return;
    }
    slot.poisoned = false;
    const char *part = nullptr;
    long at = Unpoisoned(&slot.srb, sizeof slot.srb);
    if (at >= 0) {
        part = "SRB";
    } else if (slot.extension != nullptr && (at = Unpoisoned(slot.extension, adapter.init.SrbExtensionSize)) >= 0) {
        part = "SRB extension";
    } else if ((at = Unpoisoned(slot.sense, sizeof slot.sense)) >= 0) {
        part = "sense buffer";
    }
    if (part != nullptr) {
        char text[96];
        std::snprintf(text, sizeof text, "%s written after its completion (byte %ld)", part, at);
        adapter.machine->Report(&adapter, Violation::TouchedAfterCompletion, &slot, text);
    }
}

void MoveDueRetries(Adapter &adapter)
{
    const Nanoseconds now = adapter.machine->Now();
    for (Slot *slot = adapter.waiting.tail; slot != nullptr;) {
        Slot *prev = slot->prev;
        if (slot->retry_at <= now) {
            adapter.waiting.Remove(slot);
            slot->state = Slot::State::Queued;
            adapter.queue.PushFront(slot);
        }
        slot = prev;
    }
}

void CheckTimeouts(Adapter &adapter)
{
    MachineState &machine = *adapter.machine;
    const Nanoseconds now = machine.Now();
    if (now < adapter.next_tick) {
        return;
    }
    bool reset[SCSI_MAXIMUM_BUSES] = {};
    for (Slot *slot = adapter.running.head; slot != nullptr;) {
        Slot *next = slot->next;
        if (slot->deadline <= now) {
            ++slot->timeouts;
            ++adapter.stats.timeouts;
            const SCSI_REQUEST_BLOCK &own = slot->original;
            machine.log.Add(EventLogEntry{now, adapter.number, own.PathId, own.TargetId, own.Lun, SP_REQUEST_TIMEOUT,
                                          slot->number, true});
            if (slot->timeouts > machine.config.timeout_resets) {
                char text[96];
                std::snprintf(text, sizeof text, "not completed after %u timeouts of %u s; given up",
                              slot->timeouts, own.TimeOutValue);
                machine.Report(&adapter, Violation::NeverCompleted, slot, text);
                FinishSlot(adapter, *slot, SRB_STATUS_TIMEOUT);
            } else {
                reset[own.PathId % SCSI_MAXIMUM_BUSES] = true;
                slot->deadline = now + Nanoseconds{own.TimeOutValue} * kTick;
            }
        }
        slot = next;
    }
    for (ULONG path = 0; path < SCSI_MAXIMUM_BUSES; ++path) {
        if (reset[path]) {
            machine.Record(adapter, TraceEvent::Kind::ResetBus, 0, static_cast<std::uint8_t>(path));
            Call(adapter, Callback::ResetBus, [&] { adapter.init.HwResetBus(adapter.extension.data, path); });
            adapter.hold_until = machine.Now() + machine.config.reset_hold;
        }
    }
    // Tick on while some request can still time out.
    adapter.next_tick = kNever;
    for (const Slot *slot = adapter.running.head; slot != nullptr; slot = slot->next) {
        if (slot->deadline != kNever) {
            adapter.next_tick = machine.Now() + kTick;
            break;
        }
    }
}

void DeliverCompletions(Adapter &adapter)
{
    if (OwnedByMe(adapter)) {
        return;  // inside a callback: delivered when it has returned
    }
    // A completion routine that submits again completes more requests; the
    // outer call for that adapter on this thread delivers them, so the stack
    // stays flat. Completions of another adapter get a batch of their own.
    constexpr std::size_t kDepth = 16;
    thread_local std::array<const Adapter *, kDepth> delivering{};
    thread_local std::array<std::vector<Adapter::Delivery>, kDepth> batches;
    thread_local std::size_t depth = 0;
    for (std::size_t i = 0; i < depth; ++i) {
        if (delivering[i] == &adapter) {
            return;
        }
    }
    if (depth == kDepth) {
        return;  // left for the adapter's next service round
    }
    std::vector<Adapter::Delivery> &batch = batches[depth];
    delivering[depth++] = &adapter;
    for (;;) {
        adapter.lock.lock();
        if (batch.capacity() < adapter.deliveries.capacity()) {
            batch.reserve(adapter.deliveries.capacity());
        }
        batch.swap(adapter.deliveries);
        if (!batch.empty()) {
            ++adapter.delivering;
        }
        adapter.lock.unlock();
        if (batch.empty()) {
            break;
        }
        for (const Adapter::Delivery &delivery : batch) {
            if (delivery.done != nullptr) {
                delivery.done(delivery.context, delivery.srb);
            }
        }
        batch.clear();
        --adapter.delivering;
    }
    delivering[--depth] = nullptr;
}

}  // namespace scsiport
