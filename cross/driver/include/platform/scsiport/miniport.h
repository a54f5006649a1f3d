// Cross build: the driver's "platform/scsiport/miniport.h" is the real
// Windows DDK interface of mingw-w64 (ntdef.h, miniport.h, srb.h, and the
// control request header of devioctl.h and ntddscsi.h), so that the driver compiles against
// the real names, types and calling conventions. Below the DDK headers are
// the few declarations our port driver's miniport.h offers that the DDK
// does not, each with what it is on 32-bit Windows.
#pragma once

#include <cstddef>

// The DDK's headers need each other in this order.
// clang-format off
#include <ntdef.h>
#include <miniport.h>
#include <srb.h>
#include <scsi.h>
#include <devioctl.h>
#include <ntddscsi.h>
// clang-format on

// The size an NT 4.0 miniport puts in HwInitializationDataSize: the record
// without the members Windows 2000 appended (HwAdapterControl).
inline constexpr ULONG HW_INITIALIZATION_DATA_SIZE_NT4 = 76;
static_assert(offsetof(HW_INITIALIZATION_DATA, HwAdapterControl) ==
              HW_INITIALIZATION_DATA_SIZE_NT4);

// On 32-bit Windows a pointer is a 32-bit word: the conversions our port
// driver checks are plain casts.
inline ULONG ScsiPortPointerToUlong(PVOID Address)
{
    return reinterpret_cast<ULONG_PTR>(Address);
}

inline PVOID ScsiPortUlongToPointer(ULONG Word)
{
    return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(Word));
}

// Service number of the virtual machine manager's _MapPhysToLinear.
inline constexpr ULONG VMM_MAP_PHYS_TO_LINEAR = 0x0001006C;

// _MapPhysToLinear of the Windows 95/98 virtual machine manager, called as
// a VxD calls a service: INT 20h followed by the service number, with the
// C arguments on the stack. The VMM patches the INT 20h into a direct call
// the first time it runs. Only the Windows 95/98 flavour of the driver
// calls it; NT has no VMM.
ULONG _MapPhysToLinear(ULONG PhysAddr, ULONG nBytes, ULONG flags);
