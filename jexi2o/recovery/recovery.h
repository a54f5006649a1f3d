// Recovery: the port driver's bus-reset callback.
#pragma once

#include "jexi2o/bringup/extension.h"

BOOLEAN JexI2oResetBus(PVOID DeviceExtension, ULONG PathId);
