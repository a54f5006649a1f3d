// The interrupt callback: replies taken off the outbound queue and handed to
// the post routines of their messages. Called by the port driver with the
// adapter serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {
constexpr ULONG kRepliesPerCall = 25;
}  // namespace

// FALSE when the adapter raised no reply interrupt. At most 25 replies are
// taken per call; a status that says replies wait while none can be read is
// logged (0x700) and ends the call.
BOOLEAN JexI2oInterrupt(PVOID DeviceExtension)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    if ((adapter->Flags & HBA_ONLINE) == 0 ||
        (ScsiPortReadRegisterUlong(adapter->InterruptStatus) & JEX_INTERRUPT_REPLY) == 0) {
        return FALSE;
    }
    for (ULONG taken = 0; taken < kRepliesPerCall; ++taken) {
        if ((ScsiPortReadRegisterUlong(adapter->InterruptStatus) & JEX_INTERRUPT_REPLY) == 0) {
            break;
        }
        REQUEST_CONTEXT *context = JexI2oGetReply(adapter);
        if (context == nullptr) {
            JexI2oLogError(adapter, JEX_ERR_NO_REPLY_QUEUED);
            break;
        }
        if (context->PostRoutine != nullptr) {
            context->PostRoutine(adapter, context);
        }
    }
    return TRUE;
}
