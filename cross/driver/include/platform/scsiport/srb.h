// Cross build: the driver's "platform/scsiport/srb.h" is the real SCSI
// request block of the Windows DDK. Included through miniport.h here, which
// brings the DDK's types in the order its headers need them.
#pragma once

#include "platform/scsiport/miniport.h"
