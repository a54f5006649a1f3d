// The interrupt callback: replies taken off the outbound queue and handed to
// the post routines of their messages. Called by the port driver with the
// adapter serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {
constexpr ULONG kRepliesPerCall = 25;
// Times one call tests the status again after the status said replies wait
// and none could be read (each such read waits about 100 ms). The call
// always ends; a reply that turns up later raises the interrupt again.
constexpr ULONG kEmptyReadsPerCall = 2;
}  // namespace

// TRUE when at least one reply was handled; FALSE when the adapter raised
// no reply interrupt. At most 25 replies are taken per call: the
// level-triggered interrupt calls again for the rest.
BOOLEAN NTAPI JexI2oInterrupt(PVOID DeviceExtension)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    if ((adapter->Flags & HBA_ONLINE) == 0 || adapter->InterruptStatus == nullptr) {
        return FALSE;
    }
    ULONG count = 0;
    ULONG empty_reads = 0;
    while (count < kRepliesPerCall &&
           (ScsiPortReadRegisterUlong(adapter->InterruptStatus) & JEX_INTERRUPT_REPLY) != 0) {
        REQUEST_CONTEXT *context = JexI2oGetReply(adapter);
        if (context == nullptr) {
            JexI2oLogError(adapter, JEX_ERR_NO_REPLY_QUEUED);
            if (++empty_reads == kEmptyReadsPerCall) {
                break;
            }
            continue;
        }
        if (context->PostRoutine != nullptr) {
            context->PostRoutine(adapter, context);
        }
        count += 1;
    }
    return count != 0 ? TRUE : FALSE;
}
