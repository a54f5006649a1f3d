// Recovery: the port driver's bus-reset callback, the recovery functions
// StartIo hands over, the adapter reset and the timer.
#pragma once

#include "jexi2o/bringup/extension.h"

BOOLEAN JexI2oResetBus(PVOID DeviceExtension, ULONG PathId);
// ABORT_COMMAND, RESET_BUS and RESET_DEVICE for a mapped device while no
// adapter reset is under way. TRUE when StartIo is to complete the request
// with the status set here; FALSE when a message was sent.
BOOLEAN JexI2oRecoveryRequest(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
// Resets the adapter now, or defers the reset to the timer. 0 = done or
// deferred; otherwise the reset failed.
ULONG JexI2oResetAdapter(HBA_EXTENSION *Adapter, ULONG Force);
// The timer callback; StartIo arms it first.
VOID JexI2oHwTimer(PVOID DeviceExtension);
