// Small routines every part of the driver uses: the Windows 95/98 test,
// the clearing routine, the blink code, the class driver's default entry
// and the event log.
#include "jexi2o/bringup/bringup.h"

namespace {
constexpr UCHAR kWin95Module[10] = {'j', 'e', 'x', 'i', '2', 'o', 0, 'm', 'p', 'd'};
}  // namespace

// TRUE when the ten bytes at `Name` are "jexi2o", NUL, "mpd", letters in
// either case: the module name Windows 95/98 passes as DriverEntry's
// second argument.
BOOLEAN JexI2oIsThisWin95(const void *Name)
{
    if (Name == nullptr) {
        return FALSE;
    }
    const UCHAR *bytes = static_cast<const UCHAR *>(Name);
    for (ULONG i = 0; i < sizeof(kWin95Module); ++i) {
        UCHAR c = bytes[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<UCHAR>(c - 'A' + 'a');
        }
        if (c != kWin95Module[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

// Clears Length / 4 whole words, then the remaining bytes. The words are
// written through a byte view so any alignment of Buffer is allowed.
void JexI2oZeroBuffer(PVOID Buffer, ULONG Length)
{
    UCHAR *bytes = static_cast<UCHAR *>(Buffer);
    const ULONG words = Length / 4;
    for (ULONG i = 0; i < words; ++i) {
        JexI2oPutUlong(bytes + 4 * i, 0);
    }
    for (ULONG i = words * 4; i < Length; ++i) {
        bytes[i] = 0;
    }
}

ULONG JexI2oDummyClassEntryFunction(ULONG, PVOID)
{
    return 0;
}

namespace {
// The blink bytes are either in the adapter's window (a mapped device
// address, read as a register) or the copy in FallbackBlink taken from PCI
// configuration space (host memory, read directly: the port driver reaches
// only device addresses through its register routines).
UCHAR ReadBlinkByte(HBA_EXTENSION *Adapter, PUCHAR Byte)
{
    if (Byte >= Adapter->FallbackBlink && Byte < Adapter->FallbackBlink + sizeof(Adapter->FallbackBlink)) {
        return *Byte;
    }
    return ScsiPortReadRegisterUchar(Byte);
}
}  // namespace

// The adapter's blink (fault) code, 0 when it shows none. The code byte is
// read only when the signature byte reads 0xBC.
ULONG JexI2oBlinkLED(HBA_EXTENSION *Adapter)
{
    if (Adapter->BlinkSignature == nullptr) {
        return 0;
    }
    if (ReadBlinkByte(Adapter, Adapter->BlinkSignature) != 0xBC) {
        return 0;
    }
    return ReadBlinkByte(Adapter, Adapter->BlinkCode);
}

void JexI2oSetBlinkLED(HBA_EXTENSION *Adapter)
{
    Adapter->Flags |= HBA_BLINKING;
}

void JexI2oLogError(HBA_EXTENSION *Adapter, ULONG UniqueId)
{
    ScsiPortLogError(Adapter, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, UniqueId);
}

ULONG JexI2oUncachedPhysical(HBA_EXTENSION *Adapter, PVOID Address)
{
    ULONG length = 0;
    return ScsiPortGetPhysicalAddress(Adapter, nullptr, Address, &length).u.LowPart;
}
