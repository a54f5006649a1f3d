// The port driver's bus-reset callback, called when requests on a bus time
// out. It asks the adapter to reset that SCSI bus with an HBA bus reset on
// the internal context and holds the processor for 2 seconds so that the
// bus settles; the requests in flight on the bus are not completed here,
// they complete through the adapter's replies. Called with the adapter
// serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace {
constexpr ULONG kSettleStall = 500000;  // microseconds, four times
constexpr ULONG kSettleStalls = 4;
}  // namespace

BOOLEAN NTAPI JexI2oResetBus(PVOID DeviceExtension, ULONG PathId)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    if (JexI2oBlinkLED(adapter) != 0) {
        return JexI2oResetAdapter(adapter, 1) == 0 ? TRUE : FALSE;
    }
    UNCACHED_AREA *area = adapter->Uncached;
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
    JexI2oResetScsiBus(adapter, context, PathId, 0);
    for (ULONG i = 0; i < kSettleStalls; ++i) {
        ScsiPortStallExecution(kSettleStall);
    }
    return TRUE;
}
