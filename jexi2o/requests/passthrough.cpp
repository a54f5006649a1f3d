// The two control codes that become messages: the pass-through, which
// carries a tool's own I2O message to the adapter and returns the adapter's
// reply with the tool's contexts, and the quiesce that precedes an adapter
// reset. The checks run inside StartIo, the post routines inside the
// interrupt routine, with the adapter serialised.
//
// Pass-through data area, back to back: the tool's message (MessageSize
// words; when its SGL offset is not 0 it ends with a list whose byte counts
// size the data pieces), the reply buffer (its own MessageSize field gives
// its size), a 28-byte gap, then the data pieces in list order.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace {

constexpr ULONG kGapBytes = 28;
constexpr ULONG kMinimumMessageBytes = 16;  // words 0-3 are rewritten
constexpr ULONG kSuccessReplyBytes = 24;    // what JexI2oGetReply files for ReqStatus 0

// What the checks learnt of a tool's message.
struct ToolMessage {
    ULONG size;      // message bytes
    ULONG sgl;       // byte offset of its list, 0 when none
    ULONG reply;     // reply buffer bytes
    ULONG total;     // data bytes
};

// Return code of the checks: 0 when the message may be sent.
ULONG CheckToolMessage(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, const UCHAR *Data, ULONG Length,
                       ToolMessage *Tool)
{
    if (Length < 4) {
        return JEX_IOCTL_TOO_SMALL;
    }
    Tool->size = JexI2oGetUshort(Data + 2) * 4;
    Tool->sgl = (Data[0] >> 4) * 4;
    Tool->total = 0;
    // The message must fit the context's image and the inbound frame, and
    // hold the four header words the driver rewrites.
    const ULONG frame_bytes = JexI2oGetUshort(Adapter->IopStatus + STATUS_INBOUND_FRAME_SIZE) * 4;
    if (Tool->size < kMinimumMessageBytes || Tool->size > JEX_MESSAGE_BYTES || Tool->size > frame_bytes) {
        return JEX_IOCTL_REFUSED;
    }
    if (Tool->size > Length) {
        return JEX_IOCTL_TOO_SMALL;
    }
    // The request ends with the message's reply frame; a message the IOP
    // answers in host memory, or not at all, would hold it until its
    // timeouts reset the bus and the adapter under every other request.
    switch (Data[7]) {
    case I2O_UTIL_NOP:
    case I2O_EXEC_STATUS_GET:
    case I2O_EXEC_OUTBOUND_INIT:
    case I2O_EXEC_IOP_RESET:
        return JEX_IOCTL_REFUSED;
    case I2O_EXEC_SYS_QUIESCE:
        // The quiesce is the adapter's setting to allow (as for code 22),
        // not a way around it.
        if ((Adapter->Flags & HBA_QUIESCE_ALLOWED) == 0) {
            return JEX_IOCTL_REFUSED;
        }
        break;
    default:
        break;
    }
    ULONG rebuilt_words = Tool->size / 4;
    if (Tool->sgl != 0) {
        // A list inside the four header words would overwrite the
        // TransactionContext that brings the reply back. A list at the
        // message's last word has no element.
        if (Tool->sgl < kMinimumMessageBytes || Tool->sgl >= Tool->size || (Data[Tool->sgl + 3] & 0x10) == 0) {
            return JEX_IOCTL_REFUSED;
        }
        const ULONG elements = (Tool->size - Tool->sgl) / 8;
        for (ULONG i = 0; i < elements; ++i) {
            Tool->total += JexI2oGetUlong(Data + Tool->sgl + 8 * i) & SG_COUNT_MASK;
        }
        rebuilt_words = Tool->sgl / 4;
    }
    if (static_cast<ULONGLONG>(Tool->size) + 4 > Length) {
        return JEX_IOCTL_TOO_SMALL;
    }
    Tool->reply = JexI2oGetUshort(Data + Tool->size + 2) * 4;
    if (static_cast<ULONGLONG>(Tool->size) + Tool->reply + kGapBytes + Tool->total > Length) {
        return JEX_IOCTL_TOO_SMALL;
    }
    // The rebuilt list has one element per physical piece of each data
    // piece; the message must still fit.
    if (Tool->sgl != 0) {
        const ULONG room = (frame_bytes < JEX_MESSAGE_BYTES ? frame_bytes : JEX_MESSAGE_BYTES) / 4;
        const UCHAR *piece = Data + Tool->size + Tool->reply + kGapBytes;
        const ULONG elements = (Tool->size - Tool->sgl) / 8;
        for (ULONG i = 0; i < elements && rebuilt_words <= room; ++i) {
            const ULONG count = JexI2oGetUlong(Data + Tool->sgl + 8 * i) & SG_COUNT_MASK;
            rebuilt_words += 2 * JexI2oCountSGElements(Adapter, Srb, const_cast<UCHAR *>(piece), count, room);
            piece += count;
        }
        if (rebuilt_words > room) {
            return JEX_IOCTL_REFUSED;
        }
    }
    return JEX_IOCTL_DONE;
}

// The SRB's context with a frame taken for it, or null (the request then
// completes BUSY).
REQUEST_CONTEXT *TakeFrame(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    REQUEST_CONTEXT *context = static_cast<REQUEST_CONTEXT *>(Srb->SrbExtension);
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        Srb->SrbStatus = SRB_STATUS_BUSY;
        return nullptr;
    }
    context->Srb = Srb;
    return context;
}

UCHAR *ToolData(REQUEST_CONTEXT *Context)
{
    return static_cast<UCHAR *>(Context->Srb->DataBuffer) + Context->ToolMessageOffset;
}

}  // namespace

BOOLEAN JexI2oPassThrough(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, SRB_IO_CONTROL *Header, UCHAR *Data,
                          ULONG Length)
{
    if (JexI2oBlinkLED(Adapter) != 0) {
        JexI2oSetBlinkLED(Adapter);
    }
    if ((Adapter->Flags & HBA_BLINKING) != 0) {
        Header->ReturnCode = JEX_IOCTL_REFUSED;
        return TRUE;
    }
    ToolMessage tool;
    const ULONG check = CheckToolMessage(Adapter, Srb, Data, Length, &tool);
    if (check != JEX_IOCTL_DONE) {
        Header->ReturnCode = check;
        return TRUE;
    }
    REQUEST_CONTEXT *context = TakeFrame(Adapter, Srb);
    if (context == nullptr) {
        return TRUE;
    }
    context->ToolMessageOffset = Header->HeaderLength;
    context->ToolMessageBytes = tool.size;
    context->ToolReplyBytes = tool.reply;
    JexI2oProcessIoctlMSG(Adapter, context);
    return FALSE;
}

ULONG JexI2oProcessIoctlMSG(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    PSCSI_REQUEST_BLOCK srb = Context->Srb;
    UCHAR *tool = ToolData(Context);
    UCHAR *m = Context->Message;
    const ULONG size = Context->ToolMessageBytes;
    ScsiPortMoveMemory(m, tool, size);
    const ULONG word1 = JexI2oGetWord(m, 1);
    JexI2oPutWord(m, 1, (word1 & 0xFF000FFF) | (1u << 12));
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));

    const ULONG sgl = (m[0] >> 4) * 4;
    if (sgl != 0) {
        UCHAR *data = tool + size + Context->ToolReplyBytes + kGapBytes;
        const ULONG elements = (size - sgl) / 8;
        ULONG written = 0;
        for (ULONG i = 0; i < elements; ++i) {
            // The tool's element, read from its own buffer: the copy is
            // overwritten as the list is rebuilt.
            const ULONG head = JexI2oGetUlong(tool + sgl + 8 * i);
            const ULONG count = head & SG_COUNT_MASK;
            UCHAR *slot = m + sgl + 8 * written;
            const ULONG n = JexI2oBuildSGList(Adapter, srb, data, count, slot);
            if (n == 0) {
                // Part of the data has no physical address: the request
                // fails here and its frame goes back unused.
                JexI2oReturnFrame(Adapter, Context);
                srb->SrbStatus = SRB_STATUS_ERROR;
                JexI2oStartIoComplete(Adapter, srb);
                return 0;
            }
            UCHAR *last = slot + 8 * (n - 1);
            JexI2oPutUlong(last, (JexI2oGetUlong(last) & SG_COUNT_MASK) | (head & 0xFF000000));
            written += n;
            data += count;
        }
        JexI2oPutUshort(m + 2, static_cast<USHORT>(sgl / 4 + 2 * written));
    }
    Context->PostRoutine = JexI2oIoctlRequestPost;
    JexI2oSendMessage(Adapter, Context);
    ScsiPortNotification(NextLuRequest, Adapter, srb->PathId, srb->TargetId, srb->Lun);
    return 0;
}

// The reply goes into the tool's reply buffer with the tool's own contexts.
// Only what the context holds of the reply is copied (24 bytes of a
// successful reply, 68 of any other); the rest of the tool's buffer is
// zeroed.
ULONG JexI2oIoctlRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    PSCSI_REQUEST_BLOCK srb = Context->Srb;
    if (srb == nullptr) {
        return 0;
    }
    UCHAR *tool = ToolData(Context);
    UCHAR *reply = tool + Context->ToolMessageBytes;
    const UCHAR *filed = Context->Reply;
    const bool complete_copy = (filed[1] & REPLY_FLAG_FAIL) != 0 || JexI2oReplyStatus(filed) != 0;
    const ULONG held = complete_copy ? JEX_REPLY_BYTES : kSuccessReplyBytes;
    const ULONG wanted = Context->ToolReplyBytes;
    const ULONG copied = wanted < held ? wanted : held;
    JexI2oZeroBuffer(reply, wanted);
    ScsiPortMoveMemory(reply, Context->Reply, copied);
    for (ULONG offset = 8; offset < 16 && offset + 4 <= copied; offset += 4) {
        JexI2oPutUlong(reply + offset, JexI2oGetUlong(tool + offset));
    }
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    srb->ScsiStatus = 0;
    JexI2oCompleteRequest(Adapter, srb);
    return 0;
}

BOOLEAN JexI2oQuiesceAndReset(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, SRB_IO_CONTROL *Header)
{
    if ((Adapter->Flags & HBA_QUIESCE_ALLOWED) == 0) {
        Header->ReturnCode = JEX_IOCTL_REFUSED;
        return TRUE;
    }
    REQUEST_CONTEXT *context = TakeFrame(Adapter, Srb);
    if (context == nullptr) {
        return TRUE;
    }
    context->PostRoutine = JexI2oResetRequestPost;
    JexI2oSysQuiesce(Adapter, context, 0);
    return FALSE;
}

ULONG JexI2oSysQuiesce(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Polled)
{
    return JexI2oSendShortMessage(Adapter, Context, I2O_EXEC_SYS_QUIESCE, 0, 4, Polled);
}

ULONG JexI2oResetRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    PSCSI_REQUEST_BLOCK srb = Context->Srb;
    if (srb == nullptr) {
        return 0;
    }
    srb->SrbStatus = SRB_STATUS_ERROR;
    if ((Context->Reply[1] & REPLY_FLAG_FAIL) == 0 && JexI2oReplyStatus(Context->Reply) == 0) {
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        JexI2oResetAdapter(Adapter, 0);
    }
    JexI2oCompleteRequest(Adapter, srb);
    return 0;
}
