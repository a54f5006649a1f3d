// Request processing: the port driver's request and interrupt callbacks, the
// post routine of the driver's own messages, and the device table built from
// the adapter's logical configuration table (LCT).
#pragma once

#include "jexi2o/bringup/extension.h"

// --- Device table (device_table.cpp, device_list.cpp) -------------------------

// The device record at bus/target when it is mapped, not removed, and lun
// is 0; null otherwise (also for a bus of 8 or more or a target of 32 or
// more).
DEVICE_RECORD *JexI2oGetDevFromTable(HBA_EXTENSION *Adapter, ULONG Bus, ULONG Target, ULONG Lun);
// Gives the record the next free address, or re-enables it at its old one.
void JexI2oAddDevToTable(HBA_EXTENSION *Adapter, DEVICE_RECORD *Device);
// Marks the record removed; its address stays reserved for it.
void JexI2oRemoveDevFromTable(HBA_EXTENSION *Adapter, DEVICE_RECORD *Device);
// Brings the device records in line with the LCT at `Lct` (at most
// ScratchSize bytes are read). Returns 0.
ULONG JexI2oParseLCT(HBA_EXTENSION *Adapter, const UCHAR *Lct);
// Fetches the LCT into Scratch with a polled exchange without time limit and
// parses it when the adapter answered with success. Returns 0.
ULONG JexI2oBuildDeviceList(HBA_EXTENSION *Adapter);

// --- Callbacks (start_io.cpp, interrupt.cpp, internal_post.cpp) --------------

BOOLEAN JexI2oStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
BOOLEAN JexI2oInterrupt(PVOID DeviceExtension);
// Post routine of the driver's own messages on InternalContext.
ULONG JexI2oDrvrRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
