// The Windows 95/98 virtual machine manager services the driver calls.
#include "platform/scsiport/miniport.h"

// A VxD service call: the C arguments pushed right to left, INT 20h, the
// service number as a dword after it, then the caller pops the arguments.
// Services of the C convention keep EBX, ESI, EDI and EBP and may change
// EAX, ECX, EDX and the flags; the result is in EAX.
ULONG _MapPhysToLinear(ULONG PhysAddr, ULONG nBytes, ULONG flags)
{
    ULONG linear;
    __asm__ volatile("pushl %3\n\t"
                     "pushl %2\n\t"
                     "pushl %1\n\t"
                     "int $0x20\n\t"
                     ".long %c4\n\t"
                     "addl $12, %%esp"
                     : "=a"(linear)
                     : "r"(PhysAddr), "r"(nBytes), "r"(flags), "i"(VMM_MAP_PHYS_TO_LINEAR)
                     : "ecx", "edx", "memory", "cc");
    return linear;
}
