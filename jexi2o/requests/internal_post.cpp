// The post routine of the driver's own messages on InternalContext.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

// Called from the interrupt path for a reply on the internal context. The
// end of a bus reset or of a control-options exchange frees the internal
// context again. Returns 0.
ULONG JexI2oDrvrRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    if ((Context->ContextFlags & (CTX_BUS_RESET | CTX_CONTROL_OPTIONS)) != 0) {
        Adapter->Uncached->InternalBusy = 0;
    }
    return 0;
}
