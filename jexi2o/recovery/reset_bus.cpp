// The bus-reset callback: the adapter is asked to reset one SCSI bus with
// an HBA bus reset on the internal context. The requests in flight on that
// bus are not completed here; the adapter answers each of them (SCSI bus
// reset status) and their replies complete them. Called by the port driver
// with the adapter serialised, when a request timed out.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace {
constexpr ULONG kSettleStalls = 4;
constexpr ULONG kSettleStall = 500000;  // microseconds: 2 seconds in all
}  // namespace

// TRUE when the reset was sent (or the adapter was reset); FALSE when
// nothing could be done: the internal context is held by initialisation, a
// device scan or an earlier bus reset, or no frame is free.
BOOLEAN JexI2oResetBus(PVOID DeviceExtension, ULONG PathId)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    if (JexI2oBlinkLED(adapter) != 0) {
        return JexI2oResetAdapter(adapter, 1) == 0 ? TRUE : FALSE;
    }
    UNCACHED_AREA *area = adapter->Uncached;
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
    JexI2oSendShortMessage(adapter, context, I2O_HBA_BUS_RESET, adapter->Ports[PathId].Tid, 4, 0);
    for (ULONG i = 0; i < kSettleStalls; ++i) {
        ScsiPortStallExecution(kSettleStall);
    }
    return TRUE;
}
