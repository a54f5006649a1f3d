// The driver's globals and the routines of adapter bring-up: entry point,
// message transport, discovery, IOP initialisation, configuration reads and
// NVRAM. Every routine takes the adapter extension first and returns a u32,
// 0 for success, unless its comment says otherwise.
#pragma once

#include "common/version_signature.h"
#include "jexi2o/bringup/extension.h"

// --- Globals (all live until the system stops) -------------------------------

extern ULONG DebugFlags;
extern HBA_EXTENSION *GlobalHbaList[JEX_MAX_ADAPTERS];
extern UCHAR GlobalI2oSystemTable[JEX_SYSTAB_BYTES];
extern ULONG GlobalHbaAddressList[JEX_MAX_ADAPTERS];
extern ULONG GlobalHbaAddressListCount;
extern ULONG GlobalHbaAddressListSetup;
extern BOOLEAN GlobalWindows95;
extern BOOLEAN GlobalFlushAfterCommand;
extern UCHAR GlobalBiosVersion[12];
extern ULONG GlobalBiosPhysicalAddress;
extern const char GlobalJexHeader[36];
extern const VERSION_SIGNATURE &GlobalJexI2oSig;
extern const char GlobalJexSignature[8];
extern const char GlobalJexAspiSignature[7];
extern PVOID GlobalJexI2oClassSig_P;
extern BOOLEAN GlobalJexI2oClassSigValid;
// Held while an adapter's entry of GlobalI2oSystemTable and its count are
// updated; see JexI2oConfigureAdapter.
extern volatile LONG GlobalSystemTableLock;

// Returns every global to its initial value. A real driver is loaded once
// per system start and never needs this; tests load the driver many times
// in one process and call it before each load.
void JexI2oResetGlobals();

// --- Entry point and small helpers (entry.cpp, helpers.cpp) ------------------

extern "C" ULONG NTAPI DriverEntry(PVOID Argument1, PVOID Argument2);
BOOLEAN NTAPI JexI2oInitialize(PVOID DeviceExtension);
BOOLEAN NTAPI JexI2oAdapterState(PVOID DeviceExtension, PVOID Context, BOOLEAN SaveState);
BOOLEAN JexI2oIsThisWin95(const void *Name);
void JexI2oZeroBuffer(PVOID Buffer, ULONG Length);
ULONG JexI2oDummyClassEntryFunction(ULONG Event, PVOID Context);
ULONG JexI2oBlinkLED(HBA_EXTENSION *Adapter);
void JexI2oSetBlinkLED(HBA_EXTENSION *Adapter);

// --- Message transport (transport.cpp, polled.cpp, sg_list.cpp) -------------

// Gives the frame the context took (and has not sent) back to the IOP
// unused, as a NOP (which the IOP does not answer).
void JexI2oReturnFrame(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
ULONG JexI2oAllocMsg(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
void JexI2oSendMessage(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
REQUEST_CONTEXT *JexI2oGetReply(HBA_EXTENSION *Adapter);
void JexI2oAddMsgToActiveList(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
void JexI2oRemoveMsgFromActiveList(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
ULONG JexI2oSendPolledCommand(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG TimeoutSeconds);
void JexI2oDisableInterrupts(HBA_EXTENSION *Adapter);
void JexI2oEnableInterrupts(HBA_EXTENSION *Adapter);
ULONG JexI2oBuildSGList(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, PVOID Buffer, ULONG Length,
                        UCHAR *FirstElement);
// Physical address (low 32 bits) of a byte of the uncached area; 0 when the
// port driver does not know it.
ULONG JexI2oUncachedPhysical(HBA_EXTENSION *Adapter, PVOID Address);
void JexI2oLogError(HBA_EXTENSION *Adapter, ULONG UniqueId);

// --- Discovery (discovery.cpp, validate.cpp, bios_scan.cpp) ------------------

ULONG NTAPI JexI2oFindAdapter(PVOID DeviceExtension, PVOID HwContext, PVOID BusInformation,
                              PCHAR ArgumentString, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                              PBOOLEAN Again);
void JexI2oGetHbaAddresses(HBA_EXTENSION *Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo);
ULONG JexI2oValidateAdapter(HBA_EXTENSION *Adapter, ULONG WindowAddress, PPORT_CONFIGURATION_INFORMATION ConfigInfo);

// --- IOP initialisation (iop_reset.cpp, configure.cpp) -----------------------

ULONG JexI2oCheckAdapterOperational(HBA_EXTENSION *Adapter);
ULONG JexI2oInitalizeAdapter(HBA_EXTENSION *Adapter);
ULONG JexI2oIopReset(HBA_EXTENSION *Adapter, PUCHAR Base, UCHAR *StatusWord);
ULONG JexI2oGetStatus(HBA_EXTENSION *Adapter, PUCHAR Base, UCHAR *StatusBlock, ULONG PollLimit);
ULONG JexI2oInitFromIopQueue(HBA_EXTENSION *Adapter, PUCHAR Base, UCHAR (*Frames)[JEX_REPLY_BYTES], ULONG Count);
ULONG JexI2oSetSysTab(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, UCHAR *Table, ULONG TableLength,
                      UCHAR *PrivateMemory, ULONG PrivateMemoryLength, UCHAR *PrivateIo, ULONG PrivateIoLength);
ULONG JexI2oEnableSys(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Flag);
ULONG JexI2oConfigureAdapter(HBA_EXTENSION *Adapter, UCHAR *SystemTable, ULONG Flag);
// Scatter/gather elements a request may use with inbound frames of
// FrameWords words (the execute message's list starts at byte 48).
ULONG JexI2oMaxSgElements(ULONG FrameWords);

// --- Configuration at start (port_config.cpp, config_reads.cpp) -------------

ULONG JexI2oConfigurePortDevices(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG AdapterNumber);
ULONG JexI2oLCTNotify(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length,
                      PSCSI_REQUEST_BLOCK Srb, ULONG Polled);
ULONG JexI2oHrtGet(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length,
                   PSCSI_REQUEST_BLOCK Srb, ULONG Polled);
ULONG JexI2oParamsGet(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Tid, PVOID OperationList,
                      ULONG OperationLength, PVOID Result, ULONG ResultLength, ULONG Polled);

// --- Hardware parameters and NVRAM (nvram.cpp) --------------------------------

void JexI2oGetNvramSettings(HBA_EXTENSION *Adapter);
void JexI2oGetHardwareParameters(HBA_EXTENSION *Adapter);
ULONG JexI2oNVRAM(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length, ULONG Polled);
ULONG JexI2oHardwarePage(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length,
                         ULONG Polled);
const UCHAR *JexI2oGetHwParameterPointer(const UCHAR *Page, ULONG Length, USHORT Code);
