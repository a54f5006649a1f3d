// The polled exchange: one message sent and its reply waited for with the
// reply interrupt masked. Used only while the adapter carries no normal
// traffic (start-up and re-initialisation), with the adapter serialised.
#include "jexi2o/bringup/bringup.h"

namespace {
constexpr ULONG kPollStall = 62500;  // microseconds between polls
constexpr ULONG kPollsPerSecond = 1000000 / kPollStall;
}  // namespace

// 0 = answered with ReqStatus 0; 1 = no reply of its own within the timeout
// (seconds; 0 waits without limit), or as soon as the adapter shows a blink code,
// logged as 0x707, the context taken off the active list; otherwise the
// reply's DetailedStatusCode, or 2 when that is 0. Replies of other
// messages met on the way are taken off the queue and lost for their
// requests. The reply interrupt is unmasked afterwards, whatever its state
// before.
ULONG JexI2oSendPolledCommand(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG TimeoutSeconds)
{
    JexI2oDisableInterrupts(Adapter);
    if (JexI2oBlinkLED(Adapter) == 0) {
        while ((ScsiPortReadRegisterUlong(Adapter->InterruptStatus) & JEX_INTERRUPT_REPLY) != 0) {
            if (JexI2oGetReply(Adapter) == nullptr) {
                break;  // the status says replies wait but none can be read
            }
        }
    }
    JexI2oSendMessage(Adapter, Context);
    ScsiPortStallExecution(kPollStall);

    const ULONG polls = TimeoutSeconds * kPollsPerSecond - 1;
    REQUEST_CONTEXT *answered = nullptr;
    for (ULONG poll = 0; TimeoutSeconds == 0 || poll < polls; ++poll) {
        if ((ScsiPortReadRegisterUlong(Adapter->InterruptStatus) & JEX_INTERRUPT_REPLY) != 0) {
            answered = JexI2oGetReply(Adapter);
            break;
        }
        // An IOP that stopped with a blink code answers nothing more: a wait
        // without limit would hold the processor for ever, and a long one
        // would hold it for nothing.
        if (JexI2oBlinkLED(Adapter) != 0) {
            break;
        }
        ScsiPortStallExecution(kPollStall);
    }
    JexI2oEnableInterrupts(Adapter);

    if (answered != Context) {
        // No longer waited for: off the active list, so the caller may send
        // its next message on the same context. A late reply still finds
        // the context by its TransactionContext.
        if ((Context->ContextFlags & CTX_ACTIVE) != 0) {
            JexI2oRemoveMsgFromActiveList(Adapter, Context);
        }
        JexI2oLogError(Adapter, JEX_ERR_NO_OWN_REPLY);
        return 1;
    }
    if (JexI2oReplyStatus(Context->Reply) == 0) {
        return 0;
    }
    const ULONG detail = JexI2oReplyDetail(Context->Reply);
    return detail != 0 ? detail : 2;
}
