// The driver's short messages: header words only, or a few payload words
// the caller writes (bus scan, quiesce, and the bus reset, device reset and
// abort of recovery). Called with the adapter serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

ULONG JexI2oSendShortMessage(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Function, ULONG Target,
                             ULONG SizeWords, ULONG Polled)
{
    UCHAR *m = Context->Message;
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0x01, SizeWords));
    JexI2oPutWord(m, 1, JexI2oHeaderWord1(Function, 1, Target));
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    if (Polled != 0) {
        return JexI2oSendPolledCommand(Adapter, Context, 3);
    }
    JexI2oSendMessage(Adapter, Context);
    return 0;
}
