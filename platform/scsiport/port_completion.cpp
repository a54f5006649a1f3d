// Completion: RequestComplete with its checks, the poison of finished
// requests, BUSY requeue, timeouts that lead to HwResetBus, and delivery to
// the caller outside the adapter's lock.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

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
        FreeAbandoned(adapter, *slot);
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
    if (slot.state == Slot::State::Active) {
        // The adapter may still move data for it, into frames that must
        // not meanwhile belong to another buffer.
        adapter.machine->phys.Retire(slot.data);
    } else {
        adapter.machine->phys.Unmap(slot.data);
    }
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

void FreeAbandoned(Adapter &adapter, Slot &slot)
{
    adapter.machine->phys.Unmap(slot.data);
    Poison(adapter, slot);
    FreeSlot(adapter, slot);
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
                // A miniport that waits for this request's end before it asks
                // for the next would otherwise hold the queue for ever.
                adapter.ready = true;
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
            // When the hold ends the next request starts whether or not the
            // miniport said NextRequest: HwResetBus may be called while it
            // is not ready for one, and it need not notify anything.
            adapter.hold_until = machine.Now() + machine.config.reset_hold;
            adapter.ready = true;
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

namespace {

constexpr std::size_t kDeliveryDepth = 16;
thread_local std::array<const Adapter *, kDeliveryDepth> tls_delivering{};
thread_local std::size_t tls_depth = 0;

}  // namespace

bool InDelivery()
{
    return tls_depth != 0;
}

namespace {

// DeliverCompletions and ReleaseAndDeliver; `held`: the caller holds the
// lock, taken here for the first round.
void RunDeliveries(Adapter &adapter, bool nested, bool wait, bool held)
{
    if (!held && OwnedByMe(adapter)) {
        return;  // inside a callback: delivered when it has returned
    }
    // A completion routine that submits again completes more requests; the
    // outer call for that adapter on this thread delivers them, so the stack
    // stays flat. A routine that waits (Execute) needs its own completion
    // delivered inside the wait: `nested` allows that, one level deeper.
    thread_local std::array<std::vector<Adapter::Delivery>, kDeliveryDepth> batches;
    bool outer = false;
    if (!nested) {
        for (std::size_t i = 0; i < tls_depth; ++i) {
            outer = outer || tls_delivering[i] == &adapter;
        }
    }
    if (outer || tls_depth == kDeliveryDepth) {
        // Left to the outer delivery, or to the adapter's next service
        // round when the nesting is too deep.
        if (held) {
            Release(adapter);
        }
        return;
    }
    std::vector<Adapter::Delivery> &batch = batches[tls_depth];
    tls_delivering[tls_depth++] = &adapter;
    // The lock is taken only when there is something to take.
    for (bool locked = held; locked || adapter.undelivered.load(std::memory_order_acquire) != 0; locked = false) {
        if (locked) {
            // Ours already.
        } else if (wait) {
            adapter.lock.lock();
        } else if (!adapter.lock.poll_lock()) {
            break;  // a long holder: the service thread delivers them
        }
        if (batch.capacity() < adapter.deliveries.capacity()) {
            batch.reserve(adapter.deliveries.capacity());
        }
        batch.swap(adapter.deliveries);
        adapter.undelivered.store(0, std::memory_order_relaxed);
        if (!batch.empty()) {
            ++adapter.delivering;
        }
        Release(adapter);
        if (batch.empty()) {
            break;
        }
        const bool timed = !adapter.machine->Deterministic();
        const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        for (const Adapter::Delivery &delivery : batch) {
            if (delivery.done != nullptr) {
                delivery.done(delivery.context, delivery.srb);
            }
        }
        if (timed) {
            const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - started).count() /
                              static_cast<long long>(batch.size());
            const std::uint32_t each = static_cast<std::uint32_t>(std::min<long long>(took, 1'000'000));
            const std::uint32_t average = adapter.delivery_ns.load(std::memory_order_relaxed);
            adapter.delivery_ns.store(average - average / 8 + each / 8, std::memory_order_relaxed);
        }
        batch.clear();
        --adapter.delivering;
    }
    tls_delivering[--tls_depth] = nullptr;
}

}  // namespace

void DeliverCompletions(Adapter &adapter, bool nested, bool wait)
{
    RunDeliveries(adapter, nested, wait, false);
}

void ReleaseAndDeliver(Adapter &adapter)
{
    RunDeliveries(adapter, false, true, true);
}

}  // namespace scsiport
