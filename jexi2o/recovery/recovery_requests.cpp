// The recovery functions of StartIo, the adapter reset and the timer, in
// the form they take while the adapter cannot act on them: an abort
// completes ABORT_FAILED and a bus or device reset TIMEOUT, as when no
// reset can be carried out; an adapter reset is carried out at once; the
// timer only keeps itself going. Called with the adapter serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

BOOLEAN JexI2oRecoveryRequest(HBA_EXTENSION *, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = Srb->Function == SRB_FUNCTION_ABORT_COMMAND ? SRB_STATUS_ABORT_FAILED : SRB_STATUS_TIMEOUT;
    return TRUE;
}

// An accepted quiesce leaves the IOP refusing device messages, so the adapter
// is brought up again at once: reset, configured with the current system
// table, its device list rebuilt (addresses survive) and its NVRAM settings
// read. Whatever was still in flight completes BUS_RESET.
ULONG JexI2oResetAdapter(HBA_EXTENSION *Adapter, ULONG)
{
    Adapter->Flags |= HBA_RESETTING;
    Adapter->ClassEntry(0, Adapter->ClassContext);
    ULONG result = 1;
    if (JexI2oInitalizeAdapter(Adapter) == 0 && JexI2oConfigureAdapter(Adapter, GlobalI2oSystemTable, 1) == 0) {
        JexI2oBuildDeviceList(Adapter);
        JexI2oGetNvramSettings(Adapter);
        result = 0;
    }
    while (Adapter->ActiveListHead != nullptr) {
        REQUEST_CONTEXT *context = Adapter->ActiveListHead;
        JexI2oRemoveMsgFromActiveList(Adapter, context);
        if (context->Srb != nullptr) {
            context->Srb->SrbStatus = SRB_STATUS_BUS_RESET;
            ScsiPortNotification(RequestComplete, Adapter, context->Srb);
        }
    }
    Adapter->Flags &= ~(HBA_RESETTING | HBA_RESET_PENDING);
    Adapter->ClassEntry(1, Adapter->ClassContext);
    return result;
}

VOID JexI2oHwTimer(PVOID DeviceExtension)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    ScsiPortNotification(RequestTimerCall, DeviceExtension, JexI2oHwTimer, adapter->TimerInterval);
}
