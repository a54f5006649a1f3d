// The short messages of recovery: HBA bus reset, SCSI device reset and SCSI
// SCB abort, in the four-word form of the driver's short messages (the
// abort with one payload word). Called with the adapter serialised, after
// the sender took a frame for the context and set its PostRoutine.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

ULONG JexI2oResetScsiBus(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Bus, ULONG Polled)
{
    if (Bus >= JEX_MAX_BUSES) {
        return 1;
    }
    return JexI2oSendShortMessage(Adapter, Context, I2O_HBA_BUS_RESET, Adapter->Ports[Bus].Tid, 4, Polled);
}

ULONG JexI2oResetDevice(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Polled)
{
    const ULONG tid = Context->Device != nullptr ? Context->Device->Tid : 0;
    return JexI2oSendShortMessage(Adapter, Context, I2O_SCSI_DEVICE_RESET, tid, 4, Polled);
}

// Word 4 names the aborted message by the TransactionContext it carried.
ULONG JexI2oAbortMsg(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, REQUEST_CONTEXT *Aborted)
{
    Context->Device = Aborted->Device;
    const ULONG tid = Context->Device != nullptr ? Context->Device->Tid : 0;
    JexI2oPutWord(Context->Message, 4, JexI2oGetWord(Aborted->Message, 3));
    return JexI2oSendShortMessage(Adapter, Context, I2O_SCSI_SCB_ABORT, tid, 5, 0);
}
