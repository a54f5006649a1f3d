// The request queues: the request slots, submission and the start rules
// (NextRequest, NextLuRequest); completion is in port_completion.cpp.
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

bool KnownFunction(UCHAR function)
{
    return function <= SRB_FUNCTION_FLUSH || (function >= SRB_FUNCTION_ABORT_COMMAND &&
                                              function <= SRB_FUNCTION_REMOVE_DEVICE);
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

}  // namespace

bool Unqueued(UCHAR function)
{
    return function == SRB_FUNCTION_ABORT_COMMAND || function == SRB_FUNCTION_RESET_BUS ||
           function == SRB_FUNCTION_RESET_DEVICE;
}

std::uint32_t ExtensionStride(const Adapter &adapter)
{
    return (adapter.init.SrbExtensionSize + 15u) & ~15u;
}

LogicalUnit &UnitOf(Adapter &adapter, const Slot &slot)
{
    return adapter.lus[slot.lu];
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

void FreeSlot(Adapter &adapter, Slot &slot)
{
    // `caller` stays for the findings about a late completion.
    slot.state = Slot::State::Free;
    adapter.free.PushBack(&slot);
}

void Deliver(Adapter &adapter, Slot &slot)
{
    adapter.deliveries.push_back({slot.done, slot.context, slot.caller});
    adapter.undelivered.store(adapter.deliveries.size(), std::memory_order_release);
    ++adapter.stats.requests_completed;
}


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

namespace {

// The end of a real-time submission's hold of the adapter: lets go,
// delivers the completions, and wakes the service thread for what could
// not start here.
void LetGoAfterSubmission(Adapter &adapter)
{
    const bool wake = !adapter.queue.Empty() || !adapter.waiting.Empty() || adapter.timer_changed;
    adapter.timer_changed = false;
    ReleaseAndDeliver(adapter);
    if (wake) {
        WakeAdapter(adapter);
    }
}

// The work a submission's run of the hardware left for the submitting
// thread (a read from the page cache into the host's memory): done with no
// lock held, then the hardware runs again to finish it and the interrupt
// that raises is taken, as in the submission.
void FinishCallerWork(Adapter &adapter)
{
    HostedFunction *function = adapter.function;
    if (function == nullptr) {
        return;
    }
    while (function->slot.hardware->RunCallerWork()) {
        adapter.lock.lock();
        adapter.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        {
            SubmissionScope scope(adapter);
            RunRungHardware(adapter);
            TakeInterruptInSubmission(adapter);
        }
        LetGoAfterSubmission(adapter);
    }
}

}  // namespace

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
    slot->victim = nullptr;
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
            slot->victim = target;
            slot->victim_number = target->number;
        } else if (target != nullptr) {
            FinishSlot(adapter, *target, SRB_STATUS_ABORTED);
            FinishSlot(adapter, *slot, SRB_STATUS_SUCCESS);
        } else {
            FinishSlot(adapter, *slot, SRB_STATUS_ABORT_FAILED);
        }
    }
    if (!nested) {
        if (machine.Deterministic()) {
            StartRequests(adapter);
            adapter.timer_changed = false;
            ReleaseAndDeliver(adapter);
        } else {
            // The interrupt its own StartIo raised, or one already waiting,
            // is taken here: the service thread need not be woken for it.
            // When the machine is configured so, the hardware's work its
            // doorbells asked for runs here first.
            {
                SubmissionScope scope(adapter);
                bool rang = false;
                {
                    DoorbellScope doorbells(adapter, machine.config.submitter_runs_hardware);
                    StartRequests(adapter);
                    rang = doorbells.Rang();
                }
                if (rang) {
                    RunRungHardware(adapter);
                }
                TakeInterruptInSubmission(adapter);
            }
            LetGoAfterSubmission(adapter);
            if (machine.config.submitter_runs_hardware) {
                FinishCallerWork(adapter);
            }
        }
    }
    return true;
}

namespace {

// Whether new requests still wait out the hold after a bus reset. A hold
// that has ended is forgotten, so that the clock is read only while one
// may last.
bool HeldAfterReset(Adapter &adapter)
{
    if (adapter.hold_until == 0) {
        return false;
    }
    if (adapter.machine->Now() < adapter.hold_until) {
        return true;
    }
    adapter.hold_until = 0;
    return false;
}

}  // namespace

bool StartRequests(Adapter &adapter)
{
    MachineState &machine = *adapter.machine;
    bool progress = false;
    while (adapter.ready && !adapter.interrupts_off && !HeldAfterReset(adapter)) {
        Slot *slot = NextStartable(adapter);
        if (slot == nullptr) {
            break;
        }
        if (slot->victim != nullptr &&
            (slot->victim->state != Slot::State::Active || slot->victim->number != slot->victim_number)) {
            // The request to abort ended while the abort waited (behind the
            // miniport's NextRequest or a reset's hold): its SRB is gone, or
            // is another request's now, and must not reach the miniport.
            FinishSlot(adapter, *slot, SRB_STATUS_ABORT_FAILED);
            progress = true;
            continue;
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
        slot->deadline = kNever;
        if (own.TimeOutValue != 0) {
            const Nanoseconds now = machine.Now();
            slot->deadline = now + Nanoseconds{own.TimeOutValue} * kTick;
            if (adapter.next_tick == kNever) {
                adapter.next_tick = now + kTick;
            }
        }
        adapter.running.PushBack(slot);
        LogicalUnit &unit = UnitOf(adapter, *slot);
        ++unit.active;
        unit.more = false;
        adapter.ready = false;
        machine.Record(adapter, TraceEvent::Kind::StartIo, slot->number, 0);
        Call(adapter, Callback::StartIo, [&] { adapter.init.HwStartIo(adapter.extension.data, &slot->srb); });
        progress = true;
    }
    return progress;
}

}  // namespace scsiport
