// Request processing: the port driver's request and interrupt callbacks, the
// SCSI execute and cache-flush messages, reply processing and completion,
// the device table built from the adapter's logical configuration table
// (LCT) with its device scan, and the management control channel.
//
// Every routine runs with the adapter serialised by the port driver (inside
// StartIo, the interrupt routine, or bring-up) and takes the adapter
// extension first.
#pragma once

#include "jexi2o/bringup/extension.h"

// --- Device table (device_list.cpp) ------------------------------------------

// The device record at bus/target when it is mapped, not removed, and lun
// is 0; null otherwise (also for a bus of 8 or more or a target of 32 or
// more).
DEVICE_RECORD *JexI2oGetDevFromTable(HBA_EXTENSION *Adapter, ULONG Bus, ULONG Target, ULONG Lun);
// Gives the record the next free address, or re-enables it at its old one.
void JexI2oAddDevToTable(HBA_EXTENSION *Adapter, DEVICE_RECORD *Device);
// Marks the record removed; its address stays reserved for it.
void JexI2oRemoveDevFromTable(HBA_EXTENSION *Adapter, DEVICE_RECORD *Device);
// Brings the device records in line with the LCT at `Lct` (at most
// ScratchSize bytes are read). Once all JEX_MAX_DEVICES records are taken a
// new TID gets none, while known devices still come back to their
// addresses. Returns 0.
ULONG JexI2oParseLCT(HBA_EXTENSION *Adapter, const UCHAR *Lct);
// Fetches the LCT into Scratch with a polled exchange that waits at most 30
// seconds (JexI2oLCTNotify) and parses it when the adapter answered with
// success; with no free frame, or an exchange that fails or times out, the
// table stays as it was. Returns 0.
ULONG JexI2oBuildDeviceList(HBA_EXTENSION *Adapter);

// --- Device scan (device_scan.cpp) --------------------------------------------

// TRUE when an INQUIRY to (PathId, TargetId, Lun) asks for the address the
// next new device would be given.
BOOLEAN JexI2oRescanTriggered(HBA_EXTENSION *Adapter, ULONG PathId, ULONG TargetId, ULONG Lun);
// Starts a device scan for the INQUIRY `Srb` to bus PathId. FALSE when the
// internal context is busy and no scan starts. Under Windows 95/98 the
// INQUIRY is held and handed to StartIo again when the scan ends; under
// Windows NT the caller completes it.
BOOLEAN JexI2oStartDeviceScan(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
// Starts and advances the device scan on the internal context. Returns 0.
ULONG JexI2oProcessDeviceScan(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
// Sends the HBA bus-scan message for `Bus`; posted (returns 0) or polled
// with a 3-second limit (returns the polled exchange's result).
ULONG JexI2oScanBus(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Bus, ULONG Polled);
// Post routine of the driver's own messages on InternalContext.
ULONG JexI2oDrvrRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);

// --- Short messages (short_message.cpp) --------------------------------------

// Writes words 0-3 of a message without a list (VersionOffset 0x01, the
// host as initiator, TransactionContext = the context) of SizeWords words;
// words 4 and up are the caller's. Posts it and returns 0, or when Polled
// waits for its reply with a 3-second limit and returns the polled
// exchange's result. The caller has taken a frame and set PostRoutine.
ULONG JexI2oSendShortMessage(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Function, ULONG Target,
                             ULONG SizeWords, ULONG Polled);

// --- SCSI request execution (start_io.cpp, scsi_message.cpp) ------------------

BOOLEAN NTAPI JexI2oStartIo(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
// StartIo's own completion: RequestComplete, NextRequest unless an adapter
// reset is under way, and the first such completion starts the timer.
void JexI2oStartIoComplete(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
// Direction bits (0x4000 from the device, 0x8000 to it, 0 none) the tables
// give `Opcode`; 0 for opcodes outside 0x00-0x5F and 0xA0-0xB8.
USHORT JexI2oOpcodeDirection(UCHAR Opcode);
// The scatter/gather elements the request's data buffer needs, counted up to
// Limit + 1.
ULONG JexI2oCountSGElements(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, PVOID Buffer, ULONG Length,
                            ULONG Limit);
// Builds and posts the SCSI execute message for the context's Srb and
// Device; the caller has taken a frame. Returns 0.
ULONG JexI2oProcessMSG(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
// Builds and posts the cache-flush message for the context's Device; the
// caller has taken a frame and set PostRoutine. Returns 0.
ULONG JexI2oFlushCache(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);

// --- Replies and completion (interrupt.cpp, completion.cpp) -------------------

BOOLEAN NTAPI JexI2oInterrupt(PVOID DeviceExtension);
// The SRB status an I2O SCSI HBA status maps to.
UCHAR JexI2oHbaStatusToSrbStatus(UCHAR HbaStatus);
// Completion of a request from a reply: RequestComplete, then NextRequest
// unless an adapter reset is under way.
void JexI2oCompleteRequest(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
// Post routine of SCSI execute, cache-flush and recovery messages.
ULONG JexI2oOsRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
// Finishes a request whose context carries CTX_CONTROL_OPTIONS.
ULONG JexI2oProcessControlOptions(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);

// --- Management control channel (ioctl.cpp, passthrough.cpp) ------------------

// Return codes of a control request.
inline constexpr ULONG JEX_IOCTL_DONE = 0;
inline constexpr ULONG JEX_IOCTL_REFUSED = 11;
inline constexpr ULONG JEX_IOCTL_TOO_SMALL = 12;

// TRUE when the request is finished and StartIo completes it; FALSE when a
// message was sent and its reply completes the request.
BOOLEAN JexI2oIoctlHandler(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb);
// Control code 2: checks the tool's message and sends it. Same results as
// the handler.
BOOLEAN JexI2oPassThrough(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, SRB_IO_CONTROL *Header, UCHAR *Data,
                          ULONG Length);
// Builds and posts the pass-through message; the caller has checked it and
// taken a frame. Returns 0.
ULONG JexI2oProcessIoctlMSG(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
ULONG JexI2oIoctlRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
// Control code 22: the quiesce that precedes an adapter reset.
BOOLEAN JexI2oQuiesceAndReset(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, SRB_IO_CONTROL *Header);
ULONG JexI2oSysQuiesce(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Polled);
ULONG JexI2oResetRequestPost(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
