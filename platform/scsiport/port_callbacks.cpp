// Serialisation of an adapter's callbacks, and the routines a callback uses
// to talk back to the port driver: notifications, the event log and stalls.
#include <cstdarg>
#include <cstdio>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

// Brackets every callback made through BeginCall and EndCall, and answers the calls the callback
// makes back. Acquire takes the adapter's lock and records the owning thread; BeginCall then notes
// which callback runs and points this thread's tls_adapter at the adapter, until EndCall has
// booked the time and clears both. The notification routines resolve their device extension
// against tls_adapter, so a call from another thread, or between callbacks, is reported instead of
// obeyed. Apart from completions, a notification mostly just sets fields on the adapter, which the
// port driver acts on after the callback has returned.
thread_local Adapter *tls_adapter = nullptr;

const char *CallbackName(Callback kind)
{
    switch (kind) {
    case Callback::None: return "none";
    case Callback::FindAdapter: return "HwFindAdapter";
    case Callback::Initialize: return "HwInitialize";
    case Callback::StartIo: return "HwStartIo";
    case Callback::Interrupt: return "HwInterrupt";
    case Callback::Timer: return "the timer routine";
    case Callback::ResetBus: return "HwResetBus";
    case Callback::InterruptsCallback: return "the interrupts callback";
    }
    return "a callback";
}

// Null means the kind keeps no statistics, as for the interrupts callback; EndCall then skips the
// accounting.
DurationStats *StatsOf(AdapterStats &stats, Callback kind)
{
    switch (kind) {
    case Callback::FindAdapter: return &stats.find_adapter;
    case Callback::Initialize: return &stats.initialize;
    case Callback::StartIo: return &stats.start_io;
    case Callback::Interrupt: return &stats.interrupt;
    case Callback::Timer: return &stats.timer;
    case Callback::ResetBus: return &stats.reset_bus;
    case Callback::InterruptsCallback:
    case Callback::None: break;
    }
    return nullptr;
}

void Add(DurationStats &stats, Nanoseconds duration)
{
    ++stats.count;
    stats.total += duration;
    if (duration > stats.longest) {
        stats.longest = duration;
    }
}

}  // namespace

// Relaxed order is enough: a thread stores only its own id or the empty one, so a stale value left
// by another thread can never compare equal to the caller's id.
bool OwnedByMe(const Adapter &adapter)
{
    return adapter.owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// False means this thread already holds the lock and nothing was taken, so the caller must not
// call Release. The report names the callback as "none" when the lock is held between callbacks.
bool Acquire(Adapter &adapter, const char *who)
{
    if (OwnedByMe(adapter)) {
        adapter.machine->Report(&adapter, Violation::CallbackOverlap, nullptr,
                                std::string(who) + " while " + CallbackName(adapter.active) + " runs");
        return false;
    }
    adapter.lock.lock();
    adapter.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void Release(Adapter &adapter)
{
    // Cleared before the unlock: afterwards the next holder may already have stored its id, and a
    // late clear would wipe it out.
    adapter.owner.store(std::thread::id{}, std::memory_order_relaxed);
    adapter.lock.unlock();
}

// On false neither the active callback nor tls_adapter has changed, so the running callback keeps
// its context and no EndCall may follow for the refused one.
bool BeginCall(Adapter &adapter, Callback kind)
{
    if (adapter.active != Callback::None) {
        adapter.machine->Report(&adapter, Violation::CallbackOverlap, nullptr,
                                std::string(CallbackName(kind)) + " entered while " +
                                    CallbackName(adapter.active) + " runs");
        return false;
    }
    adapter.active = kind;
    tls_adapter = &adapter;
    return true;
}

void EndCall(Adapter &adapter, Callback kind, Nanoseconds started)
{
    MachineState &machine = *adapter.machine;
    // A virtual clock does not move while code runs, so a callback would seem to take no time; the
    // configured cost is charged here, before the duration is read, so that it counts.
    if (machine.Deterministic() && (machine.config.callback_cost != 0 || machine.config.callback_jitter != 0)) {
        Nanoseconds cost = machine.config.callback_cost;
        if (machine.config.callback_jitter != 0) {
            // The + 1 makes the upper bound inclusive: a cost of 500 with a jitter of 200 charges
            // 500 to 700.
            cost += machine.Random() % (machine.config.callback_jitter + 1);
        }
        machine.virtual_now.fetch_add(cost);
    }
    const Nanoseconds took = machine.Now() - started;
    if (DurationStats *stats = StatsOf(adapter.stats, kind)) {
        Add(*stats, took);
    }
    // trace_at is the entry's index plus one, so 5 means trace[4] and 0 means no entry waits for a
    // duration. Clearing it keeps the next callback from overwriting this one's.
    if (adapter.trace_at != 0) {
        std::lock_guard<std::mutex> hold(machine.trace_mutex);
        machine.trace[adapter.trace_at - 1].duration = took;
        adapter.trace_at = 0;
    }
    adapter.active = Callback::None;
    tls_adapter = nullptr;
}

Adapter *ThreadAdapter()
{
    return tls_adapter;
}

Adapter *CallingAdapter(const void *device_extension, const char *routine, Context context)
{
    Adapter *adapter = tls_adapter;
    // Both must match: inside a callback of one adapter, the extension of another is still out of
    // place.
    if (adapter != nullptr && adapter->extension.data == device_extension) {
        return adapter;
    }
    MachineState *machine = CurrentMachine();
    if (machine == nullptr) {
        return nullptr;
    }
    Adapter *named = machine->FindAdapter(device_extension);
    // DriverEntry goes on using the adapters it found (a polled exchange
    // between the two registrations, say).
    if (named != nullptr && context == Context::CallbackOrLoad && machine->loading) {
        return named;
    }
    if (named == nullptr) {
        machine->Report(adapter, Violation::BadArgument, nullptr,
                        std::string(routine) + " with a device extension the port driver did not allocate");
    } else {
        machine->Report(named, Violation::NotificationOutOfPlace, nullptr,
                        std::string(routine) + " outside a callback of the adapter");
    }
    return nullptr;
}

}  // namespace scsiport

using namespace scsiport;

VOID ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortNotification", Context::Callback);
    if (adapter == nullptr) {
        return;
    }
    MachineState &machine = *adapter->machine;
    // The extension already resolves here, since HwFindAdapter runs as a callback too, so this
    // case needs its own refusal.
    if (adapter->active == Callback::FindAdapter) {
        machine.Report(adapter, Violation::NotificationOutOfPlace, nullptr,
                       "ScsiPortNotification during HwFindAdapter");
        return;
    }
    va_list args;
    va_start(args, HwDeviceExtension);
    switch (NotificationType) {
    case RequestComplete:
        CompleteFromMiniport(*adapter, va_arg(args, PSCSI_REQUEST_BLOCK));
        break;
    case NextRequest:
        adapter->ready = true;
        break;
    case NextLuRequest: {
        // A UCHAR passed through the ellipsis arrives as an int and must be read as one. Separate
        // statements keep the reads in argument order.
        const unsigned path = static_cast<UCHAR>(va_arg(args, int));
        const unsigned target = static_cast<UCHAR>(va_arg(args, int));
        const unsigned lun = static_cast<UCHAR>(va_arg(args, int));
        // Set before the range check, so a bad address still lets the adapter take its next
        // request.
        adapter->ready = true;
        if (path >= adapter->buses || target >= adapter->targets || lun >= SCSI_MAXIMUM_LOGICAL_UNITS) {
            char text[96];
            std::snprintf(text, sizeof text, "NextLuRequest for %u/%u/%u, which the adapter does not have",
                          path, target, lun);
            machine.Report(adapter, Violation::NotificationOutOfPlace, nullptr, text);
        } else {
            // Units lie in path, target, lun order: with 16 targets and 8 units each, 1/2/3 gives
            // (1 * 16 + 2) * 8 + 3 = 147.
            adapter->lus[(path * adapter->targets + target) * SCSI_MAXIMUM_LOGICAL_UNITS + lun].more = true;
        }
        break;
    }
    case ResetDetected:
        adapter->hold_until = machine.Now() + machine.config.reset_hold;
        // Tells a thread that took the interrupt itself that the due times moved, so it leaves the
        // rest to the service thread.
        adapter->timer_changed = true;
        break;
    case RequestTimerCall: {
        PHW_TIMER routine = va_arg(args, PHW_TIMER);
        const ULONG microseconds = va_arg(args, ULONG);
        if (routine == nullptr) {
            machine.Report(adapter, Violation::NotificationOutOfPlace, nullptr,
                           "RequestTimerCall without a routine");
        } else if (microseconds == 0) {
            adapter->timer = nullptr;
            adapter->timer_due = kNever;
        } else {
            adapter->timer = routine;
            // Converted before multiplying, so the product is not formed in ULONG; 500
            // microseconds become 500000.
            adapter->timer_due = machine.Now() + Nanoseconds{microseconds} * 1000;
        }
        adapter->timer_changed = true;
        break;
    }
    case BusChangeDetected:
        adapter->rescan_wanted = true;
        break;
    case CallDisableInterrupts:
    case CallEnableInterrupts: {
        // The routine runs once the current callback has returned. As on
        // Windows, CallEnableInterrupts (asked by HwInterrupt, which has
        // switched the adapter's interrupts off) runs its routine with
        // HwInterrupt and new requests held, and they stay held until the
        // routine that routine asks for with CallDisableInterrupts (which
        // switches them on again) has run; CallDisableInterrupts alone
        // holds nothing.
        PHW_TIMER routine = va_arg(args, PHW_TIMER);
        if (routine == nullptr) {
            machine.Report(adapter, Violation::NotificationOutOfPlace, nullptr, "interrupts callback without a routine");
            // Leaves before interrupts_off is touched; otherwise interrupts would go off with no
            // routine to lead to their return.
            break;
        }
        if (NotificationType == CallEnableInterrupts) {
            adapter->interrupts_off = true;
        }
        // One slot: a second request before the service runs replaces the first. ServiceAdapter
        // empties it before calling the routine, so the routine can ask for another.
        adapter->interrupts_routine = routine;
        adapter->interrupts_enable_after = NotificationType == CallDisableInterrupts;
        adapter->timer_changed = true;
        break;
    }
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "notification type %d is not supported", NotificationType);
        machine.Report(adapter, Violation::NotificationOutOfPlace, nullptr, text);
        break;
    }
    }
    // The cases leave by break, not return, so that va_end is reached on every path.
    va_end(args);
}

VOID ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                      ULONG ErrorCode, ULONG UniqueId)
{
    MachineState *machine = CurrentMachine();
    if (machine == nullptr) {
        return;
    }
    // Logged whatever the calling context: an entry is never lost.
    Adapter *adapter = machine->FindAdapter(HwDeviceExtension);
    // An unknown extension is logged under an all-ones adapter number, and reported only after the
    // entry is in the log.
    const std::uint32_t number = adapter != nullptr ? adapter->number : 0xFFFFFFFFu;
    machine->log.Add(EventLogEntry{machine->Now(), number, PathId, TargetId, Lun, ErrorCode, UniqueId, false});
    if (adapter == nullptr) {
        machine->Report(nullptr, Violation::BadArgument, nullptr,
                        "ScsiPortLogError with a device extension the port driver did not allocate");
    }
}

// 0xFF matches anything in its position: 0, 0xFF, 0xFF completes all requests on path 0.
VOID ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun, UCHAR SrbStatus)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortCompleteRequest", Context::Callback);
    if (adapter == nullptr) {
        return;
    }
    for (Slot *slot = adapter->running.head; slot != nullptr;) {
        // Read before the completion, which may take the slot off the running list.
        Slot *next = slot->next;
        const SCSI_REQUEST_BLOCK &srb = slot->srb;
        if ((PathId == 0xFF || srb.PathId == PathId) && (TargetId == 0xFF || srb.TargetId == TargetId) &&
            (Lun == 0xFF || srb.Lun == Lun)) {
            slot->srb.SrbStatus = SrbStatus;
            CompleteFromMiniport(*adapter, &slot->srb);
        }
        slot = next;
    }
    // Requests the port driver gave up on are still the miniport's, and this
    // is their completion too.
    for (Slot &slot : adapter->slots) {
        const SCSI_REQUEST_BLOCK &srb = slot.srb;
        if (slot.state == Slot::State::Abandoned && (PathId == 0xFF || srb.PathId == PathId) &&
            (TargetId == 0xFF || srb.TargetId == TargetId) && (Lun == 0xFF || srb.Lun == Lun)) {
            // The given status is not stored for these; the slot is only freed.
            FreeAbandoned(*adapter, slot);
        }
    }
}

VOID ScsiPortStallExecution(ULONG Delay)
{
    MachineState *machine = CurrentMachine();
    if (machine == nullptr) {
        return;
    }
    const Nanoseconds started = machine->Now();
    Stall(*machine, Nanoseconds{Delay} * 1000);
    // With no extension to check, the stall is carried out in any context but counted only inside
    // a callback. The measured time is booked, not Delay, since a real-time stall can overrun.
    if (Adapter *adapter = tls_adapter) {
        const Nanoseconds took = machine->Now() - started;
        ++adapter->stats.stall.count;
        adapter->stats.stall.total += took;
        if (took > adapter->stats.stall.longest) {
            adapter->stats.stall.longest = took;
        }
    }
}
