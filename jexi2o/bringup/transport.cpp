// The message unit transport: inbound frames taken and posted, the active
// list of messages in flight, replies taken off the outbound queue and filed
// in their contexts, and the masking of the reply interrupt.
//
// Called with the adapter serialised (start-up, or one of the adapter's
// callbacks). Inbound frames lie in the adapter's window, a mapped device
// address reached only through the port driver's register routines; reply
// frames lie in the uncached area the driver lent the IOP.
#include <cassert>

#include "jexi2o/bringup/bringup.h"

namespace {

constexpr ULONG kReplyWaitReads = 100000;  // 1 microsecond apart: about 100 ms

// The reply frame at physical address `phys`, or null when it is none of the
// frames the driver lent (a bad value from the adapter).
PUCHAR ReplyFrameAt(HBA_EXTENSION *Adapter, ULONG phys)
{
    const ULONG offset = phys - Adapter->ReplyAreaPhysical;
    if (Adapter->ReplyAreaVirtual == nullptr || phys < Adapter->ReplyAreaPhysical ||
        offset >= JEX_REPLY_FRAMES * JEX_REPLY_BYTES || offset % JEX_REPLY_BYTES != 0) {
        return nullptr;
    }
    return Adapter->ReplyAreaVirtual + offset;
}

// The context a TransactionContext word names, or null when the port driver
// never handed out that word.
REQUEST_CONTEXT *ContextOf(ULONG word)
{
    return static_cast<REQUEST_CONTEXT *>(ScsiPortUlongToPointer(word));
}

// True when the context is on the adapter's active list. The list is
// walked rather than the context's CTX_ACTIVE read: a context whose request
// was completed belongs to the port driver again, and its bytes say nothing.
bool InFlight(HBA_EXTENSION *Adapter, const REQUEST_CONTEXT *Context)
{
    for (const REQUEST_CONTEXT *c = Adapter->ActiveListHead; c != nullptr; c = c->Next) {
        if (c == Context) {
            return true;
        }
    }
    return false;
}

// A reply that names a request's context with no message in flight (its
// request was already completed, by an adapter reset for one) is counted
// and filed in DroppedReply instead, so that nothing of the finished request
// is touched and it is not completed twice. The internal context is the
// driver's own: a late reply to a polled exchange that gave up still goes
// to its post routine.
REQUEST_CONTEXT *OwnerOf(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    if (Context == nullptr || Context == &Adapter->Uncached->InternalContext || InFlight(Adapter, Context)) {
        return Context;
    }
    Adapter->LateReplies += 1;
    REQUEST_CONTEXT *dropped = &Adapter->DroppedReply;
    dropped->PostRoutine = nullptr;
    dropped->Srb = nullptr;
    dropped->Device = nullptr;
    dropped->ContextFlags = 0;
    return dropped;
}

// Hands the inbound frame at Mfa back to the IOP unused, as a NOP (which
// the IOP does not answer). No context's message image or frame is touched.
void PostNop(HBA_EXTENSION *Adapter, ULONG Mfa)
{
    UCHAR nop[12];
    JexI2oPutWord(nop, 0, JexI2oHeaderWord0(0x01, 3));
    JexI2oPutWord(nop, 1, JexI2oHeaderWord1(I2O_UTIL_NOP, 1, 0));
    JexI2oPutWord(nop, 2, 0);
    ScsiPortMoveMemory(Adapter->MessageUnitBase + Mfa, nop, sizeof(nop));
    ScsiPortWriteRegisterUlong(Adapter->InboundQueue, Mfa);
}

}  // namespace

void JexI2oReturnFrame(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    PostNop(Adapter, Context->Mfa);
}

// 0 = a frame was taken for the context; 1 = no free inbound frame after two
// reads (a value that names no frame in the window counts as none). The
// context must not be on the active list.
ULONG JexI2oAllocMsg(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    assert((Context->ContextFlags & CTX_ACTIVE) == 0);
    Context->Mfa = ScsiPortReadRegisterUlong(Adapter->InboundQueue);
    if (Context->Mfa == JEX_EMPTY_QUEUE) {
        Context->Mfa = ScsiPortReadRegisterUlong(Adapter->InboundQueue);
    }
    if (Context->Mfa == JEX_EMPTY_QUEUE || !JexI2oFrameInWindow(Adapter, Context->Mfa)) {
        return 1;
    }
    Context->ContextFlags = 0;
    Context->FrameAddress = Adapter->MessageUnitBase + Context->Mfa;
    JexI2oZeroBuffer(Context->Message, 24);
    return 0;
}

// Puts the context on the active list, copies its MessageSize words into its
// frame and posts the frame.
void JexI2oSendMessage(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    const ULONG size_words = JexI2oGetWord(Context->Message, 0) >> 16;
    assert(size_words * 4 <= JEX_MESSAGE_BYTES);
    JexI2oAddMsgToActiveList(Adapter, Context);
    ScsiPortMoveMemory(Context->FrameAddress, Context->Message, size_words * 4);
    ScsiPortWriteRegisterUlong(Adapter->InboundQueue, Context->Mfa);
}

void JexI2oAddMsgToActiveList(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    Context->Prev = nullptr;
    Context->Next = Adapter->ActiveListHead;
    if (Adapter->ActiveListHead != nullptr) {
        Adapter->ActiveListHead->Prev = Context;
    }
    Adapter->ActiveListHead = Context;
    Adapter->ActiveCount += 1;
    Context->ContextFlags |= CTX_ACTIVE;
}

void JexI2oRemoveMsgFromActiveList(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    if (Context->Next != nullptr) {
        Context->Next->Prev = Context->Prev;
    }
    if (Context->Prev == nullptr) {
        Adapter->ActiveListHead = Context->Next;
    } else {
        Context->Prev->Next = Context->Next;
    }
    Adapter->ActiveCount -= 1;
    Context->ContextFlags &= ~CTX_ACTIVE;
}

// Takes one reply off the outbound queue, files it in its context, gives the
// reply frame back and takes the context off the active list. A reply for a
// context with no message in flight comes back as DroppedReply (counted in
// LateReplies, no post routine). Null when no
// reply arrived within about 100 ms, or when the adapter posted a value that
// names no reply frame or no context of ours, or failed a NOP (such a reply
// is dropped).
REQUEST_CONTEXT *JexI2oGetReply(HBA_EXTENSION *Adapter)
{
    ULONG phys = ScsiPortReadRegisterUlong(Adapter->OutboundQueue);
    if (phys == JEX_EMPTY_QUEUE) {
        phys = ScsiPortReadRegisterUlong(Adapter->OutboundQueue);
        for (ULONG reads = 0; phys == JEX_EMPTY_QUEUE; ++reads) {
            if (reads == kReplyWaitReads) {
                return nullptr;
            }
            ScsiPortStallExecution(1);
            phys = ScsiPortReadRegisterUlong(Adapter->OutboundQueue);
        }
    }
    PUCHAR reply = ReplyFrameAt(Adapter, phys);
    if (reply == nullptr) {
        return nullptr;
    }

    REQUEST_CONTEXT *context = nullptr;
    if ((reply[1] & REPLY_FLAG_FAIL) != 0) {
        // The IOP rejected a message and kept its frame; the frame still holds
        // the message, so its TransactionContext names the context. A NOP
        // (one that gave a frame back) has no TransactionContext: word 3 of
        // its frame is left from the message before it, whose context may
        // carry another request by now. Its failure ends nothing.
        const ULONG preserved = JexI2oGetWord(reply, 7);
        if (JexI2oFrameInWindow(Adapter, preserved)) {
            const PUCHAR frame = Adapter->MessageUnitBase + preserved;
            const ULONG function = ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(frame + 4)) >> 24;
            if (function != I2O_UTIL_NOP) {
                context = OwnerOf(Adapter, ContextOf(ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(frame + 12))));
            }
        }
        if (context != nullptr) {
            ScsiPortMoveMemory(context->Reply, reply, JEX_REPLY_BYTES);
            // The preserved frame goes back to the IOP as a NOP. It is the
            // frame the reply names, not the context's own: a late reply for
            // the internal context may arrive after that context took another
            // frame for its next message.
            PostNop(Adapter, preserved);
        }
    } else {
        context = OwnerOf(Adapter, ContextOf(JexI2oGetWord(reply, 3)));
        if (context != nullptr) {
            ScsiPortMoveMemory(context->Reply, reply, 24);
            // A failure, or a SCSI status other than GOOD (a CHECK CONDITION
            // carries its sense data after the first 24 bytes even when the
            // request itself succeeded), needs the whole frame.
            if (JexI2oReplyStatus(context->Reply) != 0 || (JexI2oReplyDetail(context->Reply) & 0xFF) != 0) {
                ScsiPortMoveMemory(context->Reply, reply, JEX_REPLY_BYTES);
            }
        }
    }
    ScsiPortWriteRegisterUlong(Adapter->OutboundQueue, phys);
    if (context != nullptr && (context->ContextFlags & CTX_ACTIVE) != 0) {
        JexI2oRemoveMsgFromActiveList(Adapter, context);
    }
    return context;
}

void JexI2oDisableInterrupts(HBA_EXTENSION *Adapter)
{
    const ULONG mask = ScsiPortReadRegisterUlong(Adapter->InterruptMask);
    ScsiPortWriteRegisterUlong(Adapter->InterruptMask, mask | JEX_INTERRUPT_REPLY);
}

void JexI2oEnableInterrupts(HBA_EXTENSION *Adapter)
{
    const ULONG mask = ScsiPortReadRegisterUlong(Adapter->InterruptMask);
    ScsiPortWriteRegisterUlong(Adapter->InterruptMask, mask & ~JEX_INTERRUPT_REPLY);
}

// Writes the simple elements that cover Length bytes from Buffer, one per
// physically contiguous piece (a piece longer than an element's 24-bit count
// is split), flags the last one 0xD0 and returns how many it wrote, at least
// one (a length of 0 gives one element of count 0). 0 when the port driver
// has no physical address for some part of the buffer: what was written is
// no list, and the message must not be sent. Srb is null for a buffer in the
// uncached area.
ULONG JexI2oBuildSGList(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, PVOID Buffer, ULONG Length,
                        UCHAR *FirstElement)
{
    PUCHAR address = static_cast<PUCHAR>(Buffer);
    ULONG remaining = Length;
    ULONG count = 0;
    do {
        ULONG run = 0;
        const ULONG phys = ScsiPortGetPhysicalAddress(Adapter, Srb, address, &run).u.LowPart;
        if (run == 0 && remaining != 0) {
            return 0;  // an address the port driver does not know: no list can describe it
        }
        ULONG piece = run < remaining ? run : remaining;
        if (piece > SG_COUNT_MASK) {
            piece = SG_COUNT_MASK & ~0xFFFu;
        }
        JexI2oPutWord(FirstElement, 2 * count, SG_SIMPLE | (piece & SG_COUNT_MASK));
        JexI2oPutWord(FirstElement, 2 * count + 1, phys);
        address += piece;
        remaining -= piece;
        count += 1;
    } while (remaining != 0);
    const ULONG last = JexI2oGetWord(FirstElement, 2 * (count - 1));
    JexI2oPutWord(FirstElement, 2 * (count - 1), last | SG_LAST | SG_END_OF_BUFFER);
    return count;
}
