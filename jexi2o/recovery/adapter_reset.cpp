// The adapter reset: the IOP is reset and brought up again through the
// bring-up routines, the device list rebuilt (every device keeps its
// address), and every request that was in flight completes with
// SRB_STATUS_BUS_RESET (once the IOP has taken the reset: one that refused
// it still carries them). A class driver registered through the control
// channel is told when a reset begins (event 0) and ends (event 1), and is
// asked (event 2) whether a reset may go ahead while nothing is in flight.
//
// Called with the adapter serialised: from StartIo's recovery functions,
// HwResetBus, the quiesce reply inside the interrupt routine, and the timer.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace {

// Takes every context off the active list before the IOP is reset and
// returns them as a chain through their Next pointers (the internal context
// excepted: re-initialisation uses it, and what it held is returned in
// *HeldSrb). Nothing re-initialisation does can then take one of these
// requests' replies, or put the internal context on the list twice, and
// none of them is on the list when it is failed: each completes once.
REQUEST_CONTEXT *JexI2oTakeInFlight(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK *HeldSrb)
{
    REQUEST_CONTEXT *internal = &Adapter->Uncached->InternalContext;
    *HeldSrb = nullptr;
    if ((internal->ContextFlags & CTX_ACTIVE) != 0) {
        *HeldSrb = internal->Srb;  // an INQUIRY a device scan holds (Windows 95/98)
        internal->Srb = nullptr;
        JexI2oRemoveMsgFromActiveList(Adapter, internal);
    }
    REQUEST_CONTEXT *chain = Adapter->ActiveListHead;
    for (REQUEST_CONTEXT *context = chain; context != nullptr; context = context->Next) {
        context->ContextFlags &= ~CTX_ACTIVE;
    }
    Adapter->ActiveListHead = nullptr;
    Adapter->ActiveCount = 0;
    return chain;
}

void JexI2oFailRequest(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = SRB_STATUS_BUS_RESET;
    ScsiPortNotification(RequestComplete, Adapter, Srb);
}

}  // namespace

ULONG JexI2oDoResetAdapter(HBA_EXTENSION *Adapter)
{
    const ULONG blink = JexI2oBlinkLED(Adapter);
    PSCSI_REQUEST_BLOCK held = nullptr;
    REQUEST_CONTEXT *in_flight = JexI2oTakeInFlight(Adapter, &held);

    // The IOP reset forgets where the blink bytes are until the
    // configuration reads find them again. The old ones are put back at
    // once (they lie in the same window of the same adapter): an IOP that
    // stops during the configuration reads then ends their waits without a
    // time limit, and when re-initialisation fails the timer still sees a
    // fault that persists and resets the adapter again.
    PUCHAR blink_signature = Adapter->BlinkSignature;
    PUCHAR blink_code = Adapter->BlinkCode;
    auto keep_blink_bytes = [&] {
        if (Adapter->BlinkSignature == nullptr) {
            Adapter->BlinkSignature = blink_signature;
            Adapter->BlinkCode = blink_code;
        }
    };

    ULONG result = 1;
    Adapter->Flags &= ~HBA_RESET_ACCEPTED;
    const bool initialised = JexI2oInitalizeAdapter(Adapter) == 0;
    keep_blink_bytes();
    if ((Adapter->Flags & HBA_RESET_ACCEPTED) == 0) {
        // The IOP did not take the reset (it refused it, or no frame or
        // answer came): it still carries every message it had, and their
        // replies still come. Failing their requests now would let such a
        // reply complete whatever request next holds the same context; they
        // go back on the active list for their own replies, or for the next
        // recovery when a reply is lost.
        while (in_flight != nullptr) {
            REQUEST_CONTEXT *context = in_flight;
            in_flight = context->Next;
            JexI2oAddMsgToActiveList(Adapter, context);
        }
    }
    if (initialised && JexI2oConfigureAdapter(Adapter, GlobalI2oSystemTable, 1) == 0) {
        JexI2oBuildDeviceList(Adapter);
        JexI2oGetNvramSettings(Adapter);
        result = 0;
    }
    keep_blink_bytes();

    // A device scan the reset cut short never reaches its finish step:
    // its buses would answer BUSY to every unmapped INQUIRY for ever.
    for (ULONG bus = 0; bus < JEX_MAX_BUSES; ++bus) {
        Adapter->Ports[bus].DeviceFlags &= ~PORT_SCAN_ACTIVE;
    }

    // No NextRequest here: the caller's completion step resumes the flow.
    while (in_flight != nullptr) {
        REQUEST_CONTEXT *context = in_flight;
        in_flight = context->Next;
        context->Next = nullptr;
        context->Prev = nullptr;
        if (context->Srb != nullptr) {
            JexI2oFailRequest(Adapter, context->Srb);
        }
    }
    if (held != nullptr) {
        JexI2oFailRequest(Adapter, held);
    }

    Adapter->Flags &= ~HBA_RESET_PENDING;
    if (blink != 0) {
        JexI2oLogError(Adapter, blink);
    }
    return result;
}

ULONG JexI2oResetAdapter(HBA_EXTENSION *Adapter, ULONG Force)
{
    // A reset that was deferred has begun already: the class driver was
    // told, and the timer runs at its one-second period for it.
    const bool deferred_before = (Adapter->Flags & HBA_RESET_PENDING) != 0;
    Adapter->Flags |= HBA_RESETTING;
    if (!deferred_before) {
        Adapter->ClassEntry(JEX_CLASS_RESET_BEGINS, Adapter->ClassContext);
    }

    // Event 2 is asked only while nothing is in flight.
    const bool now = (Adapter->ActiveCount == 0 && Adapter->ClassEntry(JEX_CLASS_MAY_RESET, Adapter->ClassContext) == 0) ||
                     JexI2oBlinkLED(Adapter) != 0 || Force != 0;
    if (!now) {
        // The timer finishes the job; HBA_RESETTING stays set. A timer that
        // was never started would never come, so it is started here.
        const bool timer_running = Adapter->TimerInterval != 0;
        Adapter->TimerTicks = 0;
        Adapter->Flags |= HBA_RESET_PENDING;
        Adapter->TimerInterval = JEX_TIMER_RESET_INTERVAL;
        if (!timer_running) {
            ScsiPortNotification(RequestTimerCall, Adapter, static_cast<PHW_TIMER>(JexI2oHwTimer),
                                 JEX_TIMER_RESET_INTERVAL);
        }
        return 0;
    }
    const ULONG result = JexI2oDoResetAdapter(Adapter);
    Adapter->Flags &= ~HBA_RESETTING;
    Adapter->ClassEntry(JEX_CLASS_RESET_DONE, Adapter->ClassContext);
    if (deferred_before) {
        Adapter->TimerInterval = JEX_TIMER_INTERVAL;  // no reset waits for the timer now
    }
    return result;
}
