// The StartIo callback. SCSI request execution is not part of this version
// of the driver: no request reaches a device yet, so the operating system
// is offered no device. An execute request completes SELECTION_TIMEOUT (no
// device at that address), any other request INVALID_REQUEST, and the port
// driver may send the next one at once. Called with the adapter serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

BOOLEAN JexI2oStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb)
{
    Srb->SrbStatus = Srb->Function == SRB_FUNCTION_EXECUTE_SCSI ? SRB_STATUS_SELECTION_TIMEOUT
                                                                : SRB_STATUS_INVALID_REQUEST;
    ScsiPortNotification(RequestComplete, DeviceExtension, Srb);
    ScsiPortNotification(NextRequest, DeviceExtension);
    return TRUE;
}
