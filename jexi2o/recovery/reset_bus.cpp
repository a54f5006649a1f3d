// The bus-reset callback. Adapter and bus resets are not part of this
// version of the driver: no request is ever held by it, so a bus reset has
// nothing to fail; whatever the port driver still counts as outstanding on
// the bus completes BUS_RESET. Called with the adapter serialised.
#include "jexi2o/recovery/recovery.h"

BOOLEAN JexI2oResetBus(PVOID DeviceExtension, ULONG PathId)
{
    ScsiPortCompleteRequest(DeviceExtension, static_cast<UCHAR>(PathId), 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
    ScsiPortNotification(NextRequest, DeviceExtension);
    return TRUE;
}
