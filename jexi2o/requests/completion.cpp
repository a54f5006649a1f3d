// Reply processing for SCSI requests: the adapter's answer turned into SRB
// status, SCSI status, sense data and transfer count, and the completion of
// the request. Called from the interrupt routine with the adapter
// serialised. The reply lies in the context's Reply: 24 bytes when
// ReqStatus is 0, all 68 otherwise.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {

constexpr ULONG kSenseOffset = 28;
constexpr ULONG kSenseBytes = 40;
constexpr UCHAR kCheckConditionBit = 0x02;

// SRB status by I2O SCSI HBA status 0x00-0x40; every other value gives
// SRB_STATUS_ERROR.
constexpr UCHAR kHbaStatusMap[0x41] = {
    /* 0x00 */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ABORTED, SRB_STATUS_ABORT_FAILED,
    /* 0x04 */ SRB_STATUS_ERROR, SRB_STATUS_BUSY, SRB_STATUS_INVALID_REQUEST, SRB_STATUS_INVALID_PATH_ID,
    /* 0x08 */ SRB_STATUS_NO_DEVICE, SRB_STATUS_TIMEOUT, SRB_STATUS_SELECTION_TIMEOUT, SRB_STATUS_COMMAND_TIMEOUT,
    /* 0x0C */ SRB_STATUS_ERROR, SRB_STATUS_MESSAGE_REJECTED, SRB_STATUS_BUS_RESET, SRB_STATUS_PARITY_ERROR,
    /* 0x10 */ SRB_STATUS_REQUEST_SENSE_FAILED, SRB_STATUS_NO_HBA, SRB_STATUS_DATA_OVERRUN,
    SRB_STATUS_UNEXPECTED_BUS_FREE,
    /* 0x14 */ SRB_STATUS_PHASE_SEQUENCE_FAILURE, SRB_STATUS_BAD_SRB_BLOCK_LENGTH, SRB_STATUS_ERROR,
    SRB_STATUS_ERROR,
    /* 0x18 */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR,
    /* 0x1C */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR,
    /* 0x20 */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR,
    /* 0x24 */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR,
    /* 0x28 */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR,
    /* 0x2C */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR,
    /* 0x30 */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR,
    /* 0x34 */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_INVALID_REQUEST,
    /* 0x38 */ SRB_STATUS_INVALID_LUN, SRB_STATUS_INVALID_TARGET_ID, SRB_STATUS_BAD_FUNCTION, SRB_STATUS_ERROR,
    /* 0x3C */ SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_ERROR, SRB_STATUS_BUSY,
    /* 0x40 */ SRB_STATUS_QUEUE_FROZEN,
};

// The context's message was a SCSI execute or cache-flush message: only
// their replies carry a transfer count at offset 20.
bool CarriesTransferCount(const REQUEST_CONTEXT *Context)
{
    const UCHAR *m = Context->Message;
    return (JexI2oGetWord(m, 1) >> 24) == I2O_PRIVATE_MESSAGE && JexI2oGetUshort(m + 16) == 0x81;
}

}  // namespace

UCHAR JexI2oHbaStatusToSrbStatus(UCHAR HbaStatus)
{
    return HbaStatus < sizeof(kHbaStatusMap) ? kHbaStatusMap[HbaStatus] : SRB_STATUS_ERROR;
}

void JexI2oCompleteRequest(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    ScsiPortNotification(RequestComplete, Adapter, Srb);
    if ((Adapter->Flags & HBA_RESETTING) == 0) {
        ScsiPortNotification(NextRequest, Adapter);
    }
}

// Residual rule: a SCSI execute or flush reply whose TransferCount differs
// from the request's length sets DataTransferLength to it, never above the
// length the request's buffer has, and a success becomes DATA_OVERRUN (a
// short transfer). Failed-message replies and the replies of the recovery
// messages carry no transfer count and leave the length alone.
ULONG JexI2oOsRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    PSCSI_REQUEST_BLOCK srb = Context->Srb;
    if (srb == nullptr) {
        return 0;  // no request waits for this reply
    }
    const UCHAR *reply = Context->Reply;
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    const bool failed = (reply[1] & REPLY_FLAG_FAIL) != 0;
    if (failed) {
        srb->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
        Context->ContextFlags = 0;
    } else {
        const USHORT detail = JexI2oReplyDetail(reply);
        if (JexI2oReplyStatus(reply) != 0) {
            srb->SrbStatus = JexI2oHbaStatusToSrbStatus(static_cast<UCHAR>(detail >> 8));
        }
        srb->ScsiStatus = static_cast<UCHAR>(detail);
        if (srb->ScsiStatus != 0 && (srb->SrbFlags & SRB_FLAGS_DISABLE_AUTOSENSE) == 0 &&
            (srb->ScsiStatus & kCheckConditionBit) != 0 && srb->SenseInfoBuffer != nullptr) {
            srb->SrbStatus |= SRB_STATUS_AUTOSENSE_VALID;
            const ULONG length = srb->SenseInfoBufferLength < kSenseBytes ? srb->SenseInfoBufferLength : kSenseBytes;
            ScsiPortMoveMemory(srb->SenseInfoBuffer, Context->Reply + kSenseOffset, length);
        }
    }
    if ((Context->ContextFlags & CTX_CONTROL_OPTIONS) != 0) {
        return JexI2oProcessControlOptions(Adapter, Context);
    }
    if (Context->Device != nullptr && !failed && CarriesTransferCount(Context)) {
        const ULONG transferred = JexI2oGetUlong(reply + 20);
        if (transferred != srb->DataTransferLength) {
            if (transferred < srb->DataTransferLength) {
                srb->DataTransferLength = transferred;
            }
            if (srb->SrbStatus == SRB_STATUS_SUCCESS) {
                srb->SrbStatus = SRB_STATUS_DATA_OVERRUN;
            }
        }
    }
    JexI2oCompleteRequest(Adapter, srb);
    return 0;
}

// The residual rule is not applied here: an INQUIRY completes with the
// length it asked for.
ULONG JexI2oProcessControlOptions(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    PSCSI_REQUEST_BLOCK srb = Context->Srb;
    const bool success = srb != nullptr && srb->SrbStatus == SRB_STATUS_SUCCESS;
    if ((Context->ContextFlags & CTX_MARK_REPORTED) != 0 && success) {
        Adapter->Flags |= HBA_DEVICE_REPORTED;
    }
    if ((Context->ContextFlags & CTX_FLUSH_AFTER) != 0 && success && Context->Device != nullptr &&
        JexI2oAllocMsg(Adapter, Context) == 0) {
        JexI2oFlushCache(Adapter, Context);
        return 0;  // the flush reply completes the request
    }
    if (srb != nullptr) {
        JexI2oCompleteRequest(Adapter, srb);
    }
    return 0;
}
