// The Windows SCSI miniport interface, as the port driver stand-in offers it:
// the records a miniport fills or reads, the callbacks it registers, and the
// ScsiPort* routines it calls. Written from the public documentation of the
// Windows NT 4.0 interface; names, values and signatures are the documented
// ones, so a miniport's source reads as it would on Windows.
//
// Where the 64-bit stand-in differs from 32-bit Windows:
//  - Pointers are 8 bytes, so HW_INITIALIZATION_DATA is larger than the 76
//    bytes of its NT 4.0 form. A miniport still fills HwInitializationDataSize
//    with 76: the port driver takes HW_INITIALIZATION_DATA_SIZE_NT4 as naming
//    the NT 4.0 form (all members below, nothing of later versions) and also
//    accepts sizeof(HW_INITIALIZATION_DATA); any other value is refused with
//    STATUS_REVISION_MISMATCH, as a size the port driver does not know.
//  - Addresses a miniport keeps in 32-bit words go through
//    ScsiPortPointerToUlong and ScsiPortUlongToPointer (below), which only
//    round-trip what the port driver handed out.
//  - A mapped device address (ScsiPortGetDeviceBase, _MapPhysToLinear) is not
//    host memory: it is reached only through the ScsiPortRead/Write*
//    routines and ScsiPortMoveMemory. Dereferencing it faults. The register
//    routines also work on memory the port driver handed out (a byte kept
//    in the device extension), as plain accesses; on any other address they
//    do nothing (reads give all ones) and the verifier reports it.
//  - Port I/O space is not modelled; only memory-space ranges can be mapped.
#pragma once

#include "platform/scsiport/srb.h"

using CCHAR = char;
using PCHAR = char *;
using PUCHAR = UCHAR *;
using PUSHORT = USHORT *;
using PULONG = ULONG *;
using PBOOLEAN = BOOLEAN *;
using VOID = void;

// The calling convention of the port driver's routines and of the
// miniport's entry point and callbacks: __stdcall on 32-bit Windows, where
// a callback of another convention corrupts the stack. The 64-bit
// stand-in has a single convention, so the name is empty here; it is
// written wherever Windows has it so that the same source builds for both.
#ifndef NTAPI
#define NTAPI
#endif

// The status ScsiPortInitialize returns (NTSTATUS values).
inline constexpr ULONG STATUS_SUCCESS = 0x00000000;
inline constexpr ULONG STATUS_INVALID_PARAMETER = 0xC000000D;
inline constexpr ULONG STATUS_REVISION_MISMATCH = 0xC0000059;
inline constexpr ULONG STATUS_DEVICE_DOES_NOT_EXIST = 0xC00000C0;

// A physical address (the LARGE_INTEGER form).
union SCSI_PHYSICAL_ADDRESS {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PHYSICAL_ADDRESS = SCSI_PHYSICAL_ADDRESS;

enum INTERFACE_TYPE : int {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    Eisa = 2,
    MicroChannel = 3,
    TurboChannel = 4,
    PCIBus = 5,
    VMEBus = 6,
    NuBus = 7,
    PCMCIABus = 8,
    CBus = 9,
    MPIBus = 10,
    MPSABus = 11,
    ProcessorInternal = 12,
    InternalPowerBus = 13,
    PNPISABus = 14,
    PNPBus = 15,
    MaximumInterfaceType
};

enum BUS_DATA_TYPE : int {
    ConfigurationSpaceUndefined = -1,
    Cmos = 0,
    EisaConfiguration = 1,
    Pos = 2,
    CbusConfiguration = 3,
    PCIConfiguration = 4,
    VMEConfiguration = 5,
    NuBusConfiguration = 6,
    PCMCIAConfiguration = 7,
    MPIConfiguration = 8,
    MPSAConfiguration = 9,
    PNPISAConfiguration = 10,
    MaximumBusDataType
};

enum KINTERRUPT_MODE : int { LevelSensitive = 0, Latched = 1 };
enum DMA_WIDTH : int { Width8Bits = 0, Width16Bits, Width32Bits, MaximumDmaWidth };
enum DMA_SPEED : int { Compatible = 0, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed };

// PCI slot number as ScsiPortGetBusData takes it: device number in bits 0-4,
// function number in bits 5-7.
constexpr ULONG PciSlotNumber(ULONG device, ULONG function)
{
    return (device & 0x1F) | ((function & 0x7) << 5);
}

// ScsiPortGetBusData on an empty PCI slot returns this many bytes, holding
// PCI_INVALID_VENDORID.
inline constexpr USHORT PCI_INVALID_VENDORID = 0xFFFF;

// Fields the port driver leaves for the miniport to decide.
inline constexpr ULONG SP_UNINITIALIZED_VALUE = 0xFFFFFFFF;

struct ACCESS_RANGE {
    SCSI_PHYSICAL_ADDRESS RangeStart;
    ULONG RangeLength;
    BOOLEAN RangeInMemory;  // TRUE: memory space; FALSE: I/O space
};
using PACCESS_RANGE = ACCESS_RANGE *;

// What the port driver tells HwFindAdapter about a candidate adapter, and
// what the miniport tells back. The NT 4.0 members.
struct PORT_CONFIGURATION_INFORMATION {
    ULONG Length;
    ULONG SystemIoBusNumber;
    INTERFACE_TYPE AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG BusInterruptVector;
    KINTERRUPT_MODE InterruptMode;
    ULONG MaximumTransferLength;
    ULONG NumberOfPhysicalBreaks;
    ULONG DmaChannel;
    ULONG DmaPort;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG AlignmentMask;
    ULONG NumberOfAccessRanges;
    ACCESS_RANGE (*AccessRanges)[];
    PVOID Reserved;
    UCHAR NumberOfBuses;
    CCHAR InitiatorBusId[8];
    BOOLEAN ScatterGather;
    BOOLEAN Master;
    BOOLEAN CachesData;
    BOOLEAN AdapterScansDown;
    BOOLEAN AtdiskPrimaryClaimed;
    BOOLEAN AtdiskSecondaryClaimed;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN DemandMode;
    BOOLEAN MapBuffers;
    BOOLEAN NeedPhysicalAddresses;
    BOOLEAN TaggedQueuing;
    BOOLEAN AutoRequestSense;
    BOOLEAN MultipleRequestPerLu;
    BOOLEAN ReceiveEvent;
    BOOLEAN RealModeInitialized;
    BOOLEAN BufferAccessScsiPortControlled;
    UCHAR MaximumNumberOfTargets;
    UCHAR ReservedUchars[2];
    ULONG SlotNumber;
    ULONG BusInterruptLevel2;
    ULONG BusInterruptVector2;
    KINTERRUPT_MODE InterruptMode2;
    ULONG DmaChannel2;
    ULONG DmaPort2;
    DMA_WIDTH DmaWidth2;
    DMA_SPEED DmaSpeed2;
    ULONG DeviceExtensionSize;
    ULONG SpecificLuExtensionSize;
    ULONG SrbExtensionSize;
};
using PPORT_CONFIGURATION_INFORMATION = PORT_CONFIGURATION_INFORMATION *;

// HwFindAdapter results.
inline constexpr ULONG SP_RETURN_NOT_FOUND = 0;
inline constexpr ULONG SP_RETURN_FOUND = 1;
inline constexpr ULONG SP_RETURN_ERROR = 2;
inline constexpr ULONG SP_RETURN_BAD_CONFIG = 3;

// The miniport's callbacks. Each takes the device extension first.
using PHW_INITIALIZE = BOOLEAN(NTAPI *)(PVOID DeviceExtension);
using PHW_STARTIO = BOOLEAN(NTAPI *)(PVOID DeviceExtension, PSCSI_REQUEST_BLOCK Srb);
using PHW_INTERRUPT = BOOLEAN(NTAPI *)(PVOID DeviceExtension);
using PHW_TIMER = VOID(NTAPI *)(PVOID DeviceExtension);
using PHW_DMA_STARTED = VOID(NTAPI *)(PVOID DeviceExtension);
using PHW_FIND_ADAPTER = ULONG(NTAPI *)(PVOID DeviceExtension, PVOID HwContext,
                                        PVOID BusInformation, PCHAR ArgumentString,
                                        PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again);
using PHW_RESET_BUS = BOOLEAN(NTAPI *)(PVOID DeviceExtension, ULONG PathId);
using PHW_ADAPTER_STATE = BOOLEAN(NTAPI *)(PVOID DeviceExtension, PVOID Context, BOOLEAN SaveState);

// The registration a miniport hands to ScsiPortInitialize, NT 4.0 form.
struct HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize;
    INTERFACE_TYPE AdapterInterfaceType;
    PHW_INITIALIZE HwInitialize;
    PHW_STARTIO HwStartIo;
    PHW_INTERRUPT HwInterrupt;
    PHW_FIND_ADAPTER HwFindAdapter;
    PHW_RESET_BUS HwResetBus;
    PHW_DMA_STARTED HwDmaStarted;
    PHW_ADAPTER_STATE HwAdapterState;
    ULONG DeviceExtensionSize;
    ULONG SpecificLuExtensionSize;
    ULONG SrbExtensionSize;
    ULONG NumberOfAccessRanges;
    PVOID Reserved;
    BOOLEAN MapBuffers;
    BOOLEAN NeedPhysicalAddresses;
    BOOLEAN TaggedQueuing;
    BOOLEAN AutoRequestSense;
    BOOLEAN MultipleRequestPerLu;
    BOOLEAN ReceiveEvent;
    USHORT VendorIdLength;
    PVOID VendorId;     // hexadecimal text, VendorIdLength characters ("1044")
    USHORT ReservedUshort;
    USHORT DeviceIdLength;
    PVOID DeviceId;     // hexadecimal text, DeviceIdLength characters
};
using PHW_INITIALIZATION_DATA = HW_INITIALIZATION_DATA *;

// HwInitializationDataSize of the NT 4.0 form on 32-bit Windows.
inline constexpr ULONG HW_INITIALIZATION_DATA_SIZE_NT4 = 76;

enum SCSI_NOTIFICATION_TYPE : int {
    RequestComplete = 0,      // (SRB): the request is finished
    NextRequest = 1,          // (): another request may be started
    NextLuRequest = 2,        // (PathId, TargetId, Lun): another, also for that unit
    ResetDetected = 3,        // (): the miniport saw a bus reset
    CallDisableInterrupts = 4,
    CallEnableInterrupts = 5,
    RequestTimerCall = 6,     // (PHW_TIMER, microseconds): call the routine once
    BusChangeDetected = 7,    // (PathId): rescan that bus
};

// ScsiPortLogError error codes.
inline constexpr ULONG SP_BUS_PARITY_ERROR = 0x0001;
inline constexpr ULONG SP_UNEXPECTED_DISCONNECT = 0x0002;
inline constexpr ULONG SP_INVALID_RESELECTION = 0x0003;
inline constexpr ULONG SP_BUS_TIME_OUT = 0x0004;
inline constexpr ULONG SP_PROTOCOL_ERROR = 0x0005;
inline constexpr ULONG SP_INTERNAL_ADAPTER_ERROR = 0x0006;
inline constexpr ULONG SP_REQUEST_TIMEOUT = 0x0007;
inline constexpr ULONG SP_IRQ_NOT_RESPONDING = 0x0008;
inline constexpr ULONG SP_BAD_FW_WARNING = 0x0009;
inline constexpr ULONG SP_BAD_FW_ERROR = 0x000A;

// --- Routines of the port driver -----------------------------------------
//
// Each is NTAPI, except the variadic ScsiPortNotification, which has the C
// convention.
//
// Calling context: inside one of the adapter's callbacks (HwFindAdapter
// included), on the thread the port driver called it on; the routines other
// than ScsiPortNotification, ScsiPortCompleteRequest and
// ScsiPortGetUncachedExtension also from DriverEntry once the adapter was
// found. A routine given an unknown device extension or address, or called
// out of place, records a verifier finding and does nothing.

ULONG NTAPI ScsiPortInitialize(PVOID Argument1, PVOID Argument2,
                               HW_INITIALIZATION_DATA *HwInitializationData, PVOID HwContext);

// Variadic as documented: RequestComplete takes the SRB; NextLuRequest takes
// UCHAR PathId, TargetId, Lun (passed as int); RequestTimerCall takes the
// PHW_TIMER routine (an NTAPI one, which the variadic call cannot check)
// and ULONG microseconds (0 cancels the timer); BusChangeDetected takes
// UCHAR PathId. CallDisableInterrupts and CallEnableInterrupts take a
// routine of the PHW_TIMER form, called once the current callback has
// returned; from CallDisableInterrupts until the routine of
// CallEnableInterrupts has run, the adapter gets neither interrupts nor new
// requests.
VOID ScsiPortNotification(SCSI_NOTIFICATION_TYPE NotificationType, PVOID HwDeviceExtension, ...);

// Length 0: Buffer is a PVOID * that receives a buffer of the port driver,
// valid for the adapter's life, and the result is its length; an empty PCI
// slot gives 2 bytes of PCI_INVALID_VENDORID. Otherwise Buffer receives up to
// Length bytes and the result is the number copied.
ULONG NTAPI ScsiPortGetBusData(PVOID DeviceExtension, ULONG BusDataType, ULONG SystemIoBusNumber,
                               ULONG SlotNumber, PVOID Buffer, ULONG Length);
ULONG NTAPI ScsiPortSetBusDataByOffset(PVOID DeviceExtension, ULONG BusDataType,
                                       ULONG SystemIoBusNumber, ULONG SlotNumber, PVOID Buffer,
                                       ULONG Offset, ULONG Length);

BOOLEAN NTAPI ScsiPortValidateRange(PVOID HwDeviceExtension, INTERFACE_TYPE BusType,
                                    ULONG SystemIoBusNumber, SCSI_PHYSICAL_ADDRESS IoAddress,
                                    ULONG NumberOfBytes, BOOLEAN InIoSpace);
PVOID NTAPI ScsiPortGetDeviceBase(PVOID HwDeviceExtension, INTERFACE_TYPE BusType,
                                  ULONG SystemIoBusNumber, SCSI_PHYSICAL_ADDRESS IoAddress,
                                  ULONG NumberOfBytes, BOOLEAN InIoSpace);
VOID NTAPI ScsiPortFreeDeviceBase(PVOID HwDeviceExtension, PVOID MappedAddress);

SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress);
ULONG NTAPI ScsiPortConvertPhysicalAddressToUlong(SCSI_PHYSICAL_ADDRESS Address);

// Asked during HwFindAdapter only, once per adapter. Null when the size is
// more than the machine grants.
PVOID NTAPI ScsiPortGetUncachedExtension(PVOID HwDeviceExtension,
                                         PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                         ULONG NumberOfBytes);

// The physical address of VirtualAddress, inside the data buffer of Srb or
// (Srb null, or the address there) the uncached extension; *Length receives
// the bytes physically contiguous from there to the end of that buffer.
// Physical address 0 and *Length 0 when the address is neither.
SCSI_PHYSICAL_ADDRESS NTAPI ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension,
                                                       PSCSI_REQUEST_BLOCK Srb,
                                                       PVOID VirtualAddress, ULONG *Length);
// The virtual address of a physical address inside the uncached extension,
// or null.
PVOID NTAPI ScsiPortGetVirtualAddress(PVOID HwDeviceExtension,
                                      SCSI_PHYSICAL_ADDRESS PhysicalAddress);

PVOID NTAPI ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId,
                                   UCHAR Lun);

// A busy wait of at least Delay microseconds. In the deterministic mode the
// clock advances and the hardware runs what falls due; nothing sleeps.
VOID NTAPI ScsiPortStallExecution(ULONG Delay);

// A byte copy; either side may be a mapped device address.
VOID NTAPI ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length);

UCHAR NTAPI ScsiPortReadRegisterUchar(PUCHAR Register);
USHORT NTAPI ScsiPortReadRegisterUshort(PUSHORT Register);
ULONG NTAPI ScsiPortReadRegisterUlong(PULONG Register);
VOID NTAPI ScsiPortWriteRegisterUchar(PUCHAR Register, UCHAR Value);
VOID NTAPI ScsiPortWriteRegisterUshort(PUSHORT Register, USHORT Value);
VOID NTAPI ScsiPortWriteRegisterUlong(PULONG Register, ULONG Value);
VOID NTAPI ScsiPortReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count);
VOID NTAPI ScsiPortReadRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer, ULONG Count);
VOID NTAPI ScsiPortReadRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count);
VOID NTAPI ScsiPortWriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count);
VOID NTAPI ScsiPortWriteRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer, ULONG Count);
VOID NTAPI ScsiPortWriteRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count);

VOID NTAPI ScsiPortLogError(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb, UCHAR PathId,
                            UCHAR TargetId, UCHAR Lun, ULONG ErrorCode, ULONG UniqueId);

// Completes every outstanding request of that unit (0xFF in a field matches
// every value) with SrbStatus.
VOID NTAPI ScsiPortCompleteRequest(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun,
                                   UCHAR SrbStatus);

// --- The Windows 95/98 virtual machine manager service ---------------------

// Service number of _MapPhysToLinear.
inline constexpr ULONG VMM_MAP_PHYS_TO_LINEAR = 0x0001006C;

// Maps nBytes of physical memory from PhysAddr and returns the linear address
// as a 32-bit word (turn it into a pointer with ScsiPortUlongToPointer), or
// 0xFFFFFFFF on failure. Only under the Windows 95/98 flavour.
ULONG _MapPhysToLinear(ULONG PhysAddr, ULONG nBytes, ULONG flags);

// --- 32-bit address words ---------------------------------------------------
//
// Not routines of the Windows interface: on 32-bit Windows they are casts.
// Every 32-bit word that carries a host address (a transaction context, a
// registered callback, a linear address) goes through this pair. A pointer
// into memory the port driver handed out (extensions, SRBs, mappings, memory
// published with scsiport::Machine::PublishAddress) gives a word that turns
// back into exactly that pointer; any other pointer gives 0, and a word
// nobody handed out gives null. Both refusals are verifier findings; nothing
// is ever dereferenced to decide.
ULONG ScsiPortPointerToUlong(PVOID Address);
PVOID ScsiPortUlongToPointer(ULONG Word);
