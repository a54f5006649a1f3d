// The device scan: when the port driver's own bus scan sends INQUIRY to the
// address the next new device would get, the driver asks the adapter to
// scan its buses, one bus-scan message after the other, then fetches the
// LCT and brings the device table in line with it. Every step is sent from
// the reply of the one before, on the internal context; StartIo never
// waits for it. Called with the adapter serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {

enum : ULONG { kPhaseBusScans = 0, kPhaseFetchLct = 1, kPhaseReadLct = 2 };

// Ends the scan: buses open again to INQUIRY, the held INQUIRY (Windows
// 95/98) handed to StartIo again while InternalBusy still keeps a second
// scan from starting, the internal context freed.
void JexI2oFinishDeviceScan(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    for (ULONG bus = 0; bus <= Adapter->HighestBus && bus < JEX_MAX_BUSES; ++bus) {
        Adapter->Ports[bus].DeviceFlags &= ~PORT_SCAN_ACTIVE;
    }
    PSCSI_REQUEST_BLOCK held = Context->Srb;
    Context->Srb = nullptr;
    if (GlobalWindows95 && held != nullptr) {
        JexI2oStartIo(Adapter, held);
    }
    Adapter->Uncached->InternalBusy = 0;
    if ((Adapter->Flags & HBA_RESETTING) == 0) {
        ScsiPortNotification(NextRequest, Adapter);
    }
}

}  // namespace

BOOLEAN JexI2oRescanTriggered(HBA_EXTENSION *Adapter, ULONG PathId, ULONG TargetId, ULONG Lun)
{
    const DEVICE_RECORD *last = Adapter->LastAddedDevice;
    if (Lun != 0 || PathId >= JEX_MAX_BUSES) {
        return FALSE;
    }
    if (last == nullptr) {
        return PathId == 0 && TargetId == 0 ? TRUE : FALSE;
    }
    ULONG next = last->Target + 1;
    if (next == Adapter->Ports[PathId].Target) {
        next += 1;
    }
    if (last->Bus == PathId) {
        return next < JEX_MAX_TARGETS && TargetId == next ? TRUE : FALSE;
    }
    if (last->Bus + 1 == PathId) {
        return next == JEX_MAX_TARGETS && TargetId == 0 ? TRUE : FALSE;
    }
    return FALSE;
}

BOOLEAN JexI2oStartDeviceScan(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    UNCACHED_AREA *area = Adapter->Uncached;
    if (area->InternalBusy != 0) {
        return FALSE;
    }
    area->InternalBusy = 1;
    REQUEST_CONTEXT *context = &area->InternalContext;
    context->Srb = GlobalWindows95 ? Srb : nullptr;
    context->Device = nullptr;
    context->ScanPhase = kPhaseBusScans;
    context->ScanNextBus = 0;
    for (ULONG bus = Srb->PathId; bus <= Adapter->HighestBus && bus < JEX_MAX_BUSES; ++bus) {
        Adapter->Ports[bus].DeviceFlags |= PORT_SCAN_ACTIVE | PORT_RESCAN_DISARMED;
    }
    JexI2oProcessDeviceScan(Adapter, context);
    return TRUE;
}

ULONG JexI2oProcessDeviceScan(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    UNCACHED_AREA *area = Adapter->Uncached;
    switch (Context->ScanPhase) {
    case kPhaseBusScans:
        if (JexI2oAllocMsg(Adapter, Context) != 0) {
            JexI2oFinishDeviceScan(Adapter, Context);
            return 0;
        }
        Context->ContextFlags |= CTX_SCAN_STEP;
        Context->PostRoutine = JexI2oDrvrRequestPost;
        JexI2oScanBus(Adapter, Context, Context->ScanNextBus, 0);
        Context->ScanNextBus += 1;
        if (Context->ScanNextBus > Adapter->HighestBus) {
            Context->ScanPhase = kPhaseFetchLct;
        }
        return 0;
    case kPhaseFetchLct:
        Context->ScanPhase = kPhaseReadLct;
        if (JexI2oAllocMsg(Adapter, Context) != 0) {
            JexI2oFinishDeviceScan(Adapter, Context);
            return 0;
        }
        Context->ContextFlags |= CTX_SCAN_STEP;
        Context->PostRoutine = JexI2oDrvrRequestPost;
        JexI2oLCTNotify(Adapter, Context, area->Scratch, Adapter->ScratchSize, nullptr, 0);
        return 0;
    case kPhaseReadLct:
        if ((Context->Reply[1] & REPLY_FLAG_FAIL) == 0 && JexI2oReplyStatus(Context->Reply) == 0) {
            JexI2oParseLCT(Adapter, area->Scratch);
        }
        JexI2oFinishDeviceScan(Adapter, Context);
        return 0;
    default:
        return 0;
    }
}

ULONG JexI2oScanBus(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Bus, ULONG Polled)
{
    const ULONG tid = Bus < JEX_MAX_BUSES ? Adapter->Ports[Bus].Tid : 0;
    return JexI2oSendShortMessage(Adapter, Context, I2O_HBA_BUS_SCAN, tid, 4, Polled);
}

// Called from the interrupt path for a reply on the internal context. A
// scan step advances the scan; the end of a bus reset or of a
// control-options exchange frees the internal context again. Returns 0.
ULONG JexI2oDrvrRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    if ((Context->ContextFlags & CTX_SCAN_STEP) != 0) {
        return JexI2oProcessDeviceScan(Adapter, Context);
    }
    if ((Context->ContextFlags & (CTX_BUS_RESET | CTX_CONTROL_OPTIONS)) != 0) {
        Adapter->Uncached->InternalBusy = 0;
    }
    return 0;
}
