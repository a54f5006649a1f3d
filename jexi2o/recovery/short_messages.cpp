// The short messages of recovery: HBA bus reset, SCSI device reset and SCSI
// SCB abort. Four or five words: VersionOffset 0x01, MsgFlags 0, initiator 1
// (the host), InitiatorContext 0, TransactionContext the sending context.
// Called with the adapter serialised, after the sender took a frame for the
// context and set its PostRoutine.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"

namespace {

constexpr ULONG kPolledSeconds = 3;

void WriteHeader(REQUEST_CONTEXT *Context, UCHAR Function, ULONG Target, ULONG SizeWords)
{
    UCHAR *m = Context->Message;
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0x01, SizeWords));
    JexI2oPutWord(m, 1, JexI2oHeaderWord1(Function, 1, Target));
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
}

ULONG Send(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Polled)
{
    if (Polled == 0) {
        JexI2oSendMessage(Adapter, Context);
        return 0;
    }
    return JexI2oSendPolledCommand(Adapter, Context, kPolledSeconds);
}

}  // namespace

ULONG JexI2oResetScsiBus(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Bus, ULONG Polled)
{
    if (Bus >= JEX_MAX_BUSES) {
        return 1;
    }
    WriteHeader(Context, I2O_HBA_BUS_RESET, Adapter->Ports[Bus].Tid, 4);
    return Send(Adapter, Context, Polled);
}

ULONG JexI2oResetDevice(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Polled)
{
    WriteHeader(Context, I2O_SCSI_DEVICE_RESET, Context->Device != nullptr ? Context->Device->Tid : 0, 4);
    return Send(Adapter, Context, Polled);
}

// Word 4 names the aborted message by the TransactionContext it carried.
ULONG JexI2oAbortMsg(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, REQUEST_CONTEXT *Aborted)
{
    Context->Device = Aborted->Device;
    WriteHeader(Context, I2O_SCSI_SCB_ABORT, Context->Device != nullptr ? Context->Device->Tid : 0, 5);
    JexI2oPutWord(Context->Message, 4, JexI2oGetWord(Aborted->Message, 3));
    JexI2oSendMessage(Adapter, Context);
    return 0;
}
