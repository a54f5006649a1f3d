// The StartIo callback: every SRB addressed to the adapter is answered at
// once by the driver, turned into one I2O message, passed to the management
// control handler, or handed to recovery. Called by the port driver with the
// adapter serialised, and under Windows 95/98 also from the end of a device
// scan inside the interrupt routine.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace {

constexpr UCHAR kInquiry = 0x12;
constexpr UCHAR kTunnelOpcode = 0x0E;
constexpr ULONG kTimerInterval = 30000000;  // microseconds
// What the pseudo device answers to INQUIRY; the rest of the buffer is zero.
constexpr UCHAR kInquiryData[5] = {0x1E, 0x00, 0x02, 0x02, 0x1F};

// A SCSI command that carries a management control request: opcode 0x0E
// with "JeXjEx" in CDB bytes 6 to 11.
bool IsTunnelledControl(PSCSI_REQUEST_BLOCK Srb)
{
    if (Srb->Function != SRB_FUNCTION_EXECUTE_SCSI || Srb->Cdb[0] != kTunnelOpcode) {
        return false;
    }
    for (ULONG i = 0; i < 6; ++i) {
        if (Srb->Cdb[6 + i] != static_cast<UCHAR>(GlobalJexAspiSignature[i])) {
            return false;
        }
    }
    return true;
}

// The pseudo device's INQUIRY data: only the bytes that fit are written.
void AnswerPseudoDevice(PSCSI_REQUEST_BLOCK Srb)
{
    UCHAR *data = static_cast<UCHAR *>(Srb->DataBuffer);
    if (data != nullptr) {
        JexI2oZeroBuffer(data, Srb->DataTransferLength);
        for (ULONG i = 0; i < sizeof(kInquiryData) && i < Srb->DataTransferLength; ++i) {
            data[i] = kInquiryData[i];
        }
    }
    Srb->SrbStatus = SRB_STATUS_SUCCESS;
    Srb->ScsiStatus = 0;
}

// A request to an address without a device, and every request while an
// adapter reset is under way. Completes the request unless a device scan
// holds it (Windows 95/98).
void JexI2oStartUnmapped(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    if ((Adapter->Flags & HBA_RESETTING) != 0) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        JexI2oStartIoComplete(Adapter, Srb);
        return;
    }
    // Only INQUIRY to one of the eight buses goes further; the port record
    // it needs exists only for those.
    if (Srb->Cdb[0] != kInquiry || Srb->PathId >= JEX_MAX_BUSES) {
        Srb->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
        JexI2oStartIoComplete(Adapter, Srb);
        return;
    }
    DEVICE_RECORD *port = &Adapter->Ports[Srb->PathId];
    if ((port->DeviceFlags & PORT_RESCAN_DISARMED) == 0 && (Adapter->Flags & HBA_BLINKING) == 0 &&
        JexI2oRescanTriggered(Adapter, Srb->PathId, Srb->TargetId, Srb->Lun)) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        if (JexI2oStartDeviceScan(Adapter, Srb) && GlobalWindows95) {
            return;  // held until the scan ends
        }
        JexI2oStartIoComplete(Adapter, Srb);
        return;
    }
    if ((port->DeviceFlags & PORT_SCAN_ACTIVE) != 0) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        JexI2oStartIoComplete(Adapter, Srb);
        return;
    }
    if (Srb->TargetId == 31) {
        port->DeviceFlags &= ~PORT_RESCAN_DISARMED;  // a pass of the bus scan reached the end of this bus
    }
    const ULONG pseudo_target = GlobalWindows95 ? 15 : 31;
    if ((Adapter->Flags & HBA_DEVICE_REPORTED) == 0 && Srb->PathId == 7 && Srb->TargetId == pseudo_target) {
        Adapter->Flags |= HBA_DEVICE_REPORTED;
        AnswerPseudoDevice(Srb);
    } else {
        Srb->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
    }
    JexI2oStartIoComplete(Adapter, Srb);
}

// SRB_FUNCTION_EXECUTE_SCSI to a mapped device: TRUE when the request is to
// be completed now.
bool JexI2oStartExecute(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PSCSI_REQUEST_BLOCK Srb)
{
    // A buffer the frame's list cannot describe is refused before a frame is
    // taken; the port driver keeps within NumberOfPhysicalBreaks, so only a
    // request that ignores it gets here.
    if (Srb->DataTransferLength != 0 &&
        JexI2oCountSGElements(Adapter, Srb, Srb->DataBuffer, Srb->DataTransferLength, Adapter->MaxSgElements) >
            Adapter->MaxSgElements) {
        Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
        return true;
    }
    if (JexI2oAllocMsg(Adapter, Context) != 0) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        return true;
    }
    JexI2oProcessMSG(Adapter, Context);
    return false;
}

// SHUTDOWN and FLUSH: one cache-flush message; nothing is signalled, so no
// new request comes until its reply completes this one.
bool JexI2oStartFlush(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = SRB_STATUS_BUSY;
    if (JexI2oAllocMsg(Adapter, Context) != 0) {
        return true;
    }
    Context->PostRoutine = JexI2oOsRequestPost;
    JexI2oFlushCache(Adapter, Context);
    return false;
}

}  // namespace

void JexI2oStartIoComplete(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    ScsiPortNotification(RequestComplete, Adapter, Srb);
    if ((Adapter->Flags & HBA_RESETTING) == 0) {
        ScsiPortNotification(NextRequest, Adapter);
    }
    if (Adapter->TimerInterval == 0) {
        Adapter->TimerInterval = kTimerInterval;
        ScsiPortNotification(RequestTimerCall, Adapter, static_cast<PHW_TIMER>(JexI2oHwTimer),
                             kTimerInterval);
    }
}

// Always TRUE. A pending request returns without any notification here; the
// message paths signal what they allow.
BOOLEAN NTAPI JexI2oStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    REQUEST_CONTEXT *context = static_cast<REQUEST_CONTEXT *>(Srb->SrbExtension);
    if ((adapter->Flags & HBA_RESETTING) != 0) {
        JexI2oStartUnmapped(adapter, Srb);
        return TRUE;
    }
    DEVICE_RECORD *device = JexI2oGetDevFromTable(adapter, Srb->PathId, Srb->TargetId, Srb->Lun);
    context->Srb = Srb;
    context->Device = device;
    if (IsTunnelledControl(Srb)) {
        Srb->Function = SRB_FUNCTION_IO_CONTROL;
    }
    if (device == nullptr && Srb->Function != SRB_FUNCTION_IO_CONTROL) {
        JexI2oStartUnmapped(adapter, Srb);
        return TRUE;
    }

    bool complete = true;
    switch (Srb->Function) {
    case SRB_FUNCTION_EXECUTE_SCSI:
        complete = JexI2oStartExecute(adapter, context, Srb);
        break;
    case SRB_FUNCTION_IO_CONTROL:
        complete = JexI2oIoctlHandler(adapter, Srb) != FALSE;
        break;
    case SRB_FUNCTION_FLUSH:
        if ((adapter->Flags & HBA_NO_FLUSH) != 0) {
            Srb->SrbStatus = SRB_STATUS_SUCCESS;
            Srb->ScsiStatus = 0;
            break;
        }
        complete = JexI2oStartFlush(adapter, context, Srb);
        break;
    case SRB_FUNCTION_SHUTDOWN:
        complete = JexI2oStartFlush(adapter, context, Srb);
        break;
    case SRB_FUNCTION_ABORT_COMMAND:
    case SRB_FUNCTION_RESET_BUS:
    case SRB_FUNCTION_RESET_DEVICE:
        complete = JexI2oRecoveryRequest(adapter, Srb) != FALSE;
        break;
    default:
        Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
        break;
    }
    if (complete) {
        JexI2oStartIoComplete(adapter, Srb);
    }
    return TRUE;
}
