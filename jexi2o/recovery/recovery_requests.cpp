// StartIo's recovery functions: ABORT_COMMAND, RESET_BUS and RESET_DEVICE
// for an SRB addressed to a mapped device while no adapter reset is under
// way. Each becomes one short message on the SRB's own context, whose reply
// completes the SRB through JexI2oOsRequestPost with the reply's status; on
// an adapter that shows a blink code the adapter is reset instead. None of
// them signals NextRequest before its reply. Called inside StartIo with the
// adapter serialised.
#include <cassert>

#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace {

// An adapter that shows a blink code is reset (forced) instead: TRUE, with
// SRB_STATUS_SUCCESS when that worked; otherwise the adapter is marked
// blinking and the SRB keeps the status the caller set. FALSE when the
// adapter shows no code.
bool JexI2oResetForBlink(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    if (JexI2oBlinkLED(Adapter) == 0) {
        return false;
    }
    if (JexI2oResetAdapter(Adapter, 1) == 0) {
        Srb->SrbStatus = SRB_STATUS_SUCCESS;
    } else {
        JexI2oSetBlinkLED(Adapter);
    }
    return true;
}

}  // namespace

// The first abort of a request asks the adapter to abort it, the second
// resets its bus, the third aborts again. A request with no message in
// flight cannot be aborted: ABORT_FAILED at once, no frame taken.
BOOLEAN JexI2oStartAbort(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = SRB_STATUS_ABORT_FAILED;
    if (JexI2oResetForBlink(Adapter, Srb)) {
        return TRUE;
    }
    PSCSI_REQUEST_BLOCK victim_srb = Srb->NextSrb;
    REQUEST_CONTEXT *victim =
        victim_srb != nullptr ? static_cast<REQUEST_CONTEXT *>(victim_srb->SrbExtension) : nullptr;
    if (victim == nullptr || (victim->ContextFlags & CTX_ACTIVE) == 0) {
        return TRUE;
    }
    REQUEST_CONTEXT *context = static_cast<REQUEST_CONTEXT *>(Srb->SrbExtension);
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        return TRUE;
    }
    context->PostRoutine = JexI2oOsRequestPost;
    if ((victim->ContextFlags & CTX_ABORT_SENT) != 0) {
        victim->ContextFlags &= ~CTX_ABORT_SENT;
        const ULONG sent = JexI2oResetScsiBus(Adapter, context, Srb->PathId, 0);
        assert(sent == 0);  // the SRB names a mapped device, so its bus is one of the eight
        (void)sent;
    } else {
        victim->ContextFlags |= CTX_ABORT_SENT;
        JexI2oAbortMsg(Adapter, context, victim);
    }
    return FALSE;
}

BOOLEAN JexI2oStartResetBus(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = SRB_STATUS_TIMEOUT;
    if (JexI2oResetForBlink(Adapter, Srb)) {
        return TRUE;
    }
    REQUEST_CONTEXT *context = static_cast<REQUEST_CONTEXT *>(Srb->SrbExtension);
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        return TRUE;
    }
    context->PostRoutine = JexI2oOsRequestPost;
    const ULONG sent = JexI2oResetScsiBus(Adapter, context, Srb->PathId, 0);
    assert(sent == 0);
    (void)sent;
    return FALSE;
}

BOOLEAN JexI2oStartResetDevice(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = SRB_STATUS_TIMEOUT;
    if (JexI2oResetForBlink(Adapter, Srb)) {
        return TRUE;
    }
    REQUEST_CONTEXT *context = static_cast<REQUEST_CONTEXT *>(Srb->SrbExtension);
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        return TRUE;
    }
    context->PostRoutine = JexI2oOsRequestPost;
    JexI2oResetDevice(Adapter, context, 0);
    return FALSE;
}

BOOLEAN JexI2oRecoveryRequest(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    switch (Srb->Function) {
    case SRB_FUNCTION_ABORT_COMMAND:
        return JexI2oStartAbort(Adapter, Srb);
    case SRB_FUNCTION_RESET_BUS:
        return JexI2oStartResetBus(Adapter, Srb);
    case SRB_FUNCTION_RESET_DEVICE:
        return JexI2oStartResetDevice(Adapter, Srb);
    default:
        Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
        return TRUE;
    }
}
