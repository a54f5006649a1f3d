// The port driver's bus-reset callback, called when requests on a bus time
// out. It asks the adapter to reset that SCSI bus with an HBA bus reset on
// the internal context and holds the processor for 2 seconds so that the
// bus settles; the requests in flight on the bus are not completed here,
// they complete through the adapter's replies. A request whose reply was
// lost never completes that way: when one is still in flight at the next
// timeout, or the bus reset itself was not answered, the adapter is reset
// instead, which completes every request in flight. Called with the adapter
// serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace {
constexpr ULONG kSettleStall = 500000;  // microseconds, four times
constexpr ULONG kSettleStalls = 4;

// TRUE when a request on bus PathId has been in flight since an earlier
// bus reset of that bus was sent, or when a bus reset or a device scan's
// step is still unanswered at the second call after it: a lost reply, which
// no bus reset brings back (a lost scan step would keep the internal
// context, and every bus reset after it refused, for good). Marks such an
// unanswered message for the next call: the first call after it only marks
// it, and is refused as the internal context is busy. The requests are
// marked by JexI2oMarkBusResetSent once a bus reset goes out.
bool JexI2oBusResetDidNotHelp(HBA_EXTENSION *Adapter, ULONG PathId)
{
    REQUEST_CONTEXT *internal = &Adapter->Uncached->InternalContext;
    bool stuck = false;
    if ((internal->ContextFlags & CTX_ACTIVE) != 0 && (internal->ContextFlags & (CTX_BUS_RESET | CTX_SCAN_STEP)) != 0) {
        stuck = (internal->ContextFlags & CTX_RESET_SEEN) != 0;
        internal->ContextFlags |= CTX_RESET_SEEN;
    }
    for (REQUEST_CONTEXT *context = Adapter->ActiveListHead; context != nullptr; context = context->Next) {
        if (context->Srb != nullptr && context->Srb->PathId == PathId &&
            (context->ContextFlags & CTX_RESET_SEEN) != 0) {
            stuck = true;
        }
    }
    return stuck;
}

// Marks every request in flight on bus PathId, for the next call, once a
// bus reset of that bus was sent. A call refused without sending one marks
// nothing: the requests it saw have not outlived a bus reset.
void JexI2oMarkBusResetSent(HBA_EXTENSION *Adapter, ULONG PathId)
{
    for (REQUEST_CONTEXT *context = Adapter->ActiveListHead; context != nullptr; context = context->Next) {
        if (context->Srb != nullptr && context->Srb->PathId == PathId) {
            context->ContextFlags |= CTX_RESET_SEEN;
        }
    }
}

}  // namespace

BOOLEAN NTAPI JexI2oResetBus(PVOID DeviceExtension, ULONG PathId)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    UNCACHED_AREA *area = adapter->Uncached;
    if (JexI2oBlinkLED(adapter) != 0 || (area != nullptr && JexI2oBusResetDidNotHelp(adapter, PathId))) {
        return JexI2oResetAdapter(adapter, 1) == 0 ? TRUE : FALSE;
    }
    // Initialisation, a device scan or an earlier bus reset holds the
    // internal context. A bus the adapter does not have names no port.
    if (area == nullptr || area->InternalBusy != 0 || PathId >= JEX_MAX_BUSES) {
        return FALSE;
    }
    area->InternalBusy = 1;
    REQUEST_CONTEXT *context = &area->InternalContext;
    JexI2oZeroBuffer(context->Message, 24);
    if (JexI2oAllocMsg(adapter, context) != 0) {
        area->InternalBusy = 0;
        return FALSE;
    }
    context->ContextFlags |= CTX_BUS_RESET | CTX_CONTROL_OPTIONS;
    context->PostRoutine = JexI2oDrvrRequestPost;
    context->Srb = nullptr;
    context->Device = nullptr;
    if (JexI2oResetScsiBus(adapter, context, PathId, 0) == 0) {
        JexI2oMarkBusResetSent(adapter, PathId);
    }
    for (ULONG i = 0; i < kSettleStalls; ++i) {
        ScsiPortStallExecution(kSettleStall);
    }
    return TRUE;
}
