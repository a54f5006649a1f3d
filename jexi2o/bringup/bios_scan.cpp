// Windows 95/98: the scan of the option-ROM area for the adapter BIOS and
// its list of the adapter memory windows it found. Each 1 KB window is
// mapped, copied and searched; every search stays inside the copied
// kilobyte. Runs once, during the first HwFindAdapter call.
#include "jexi2o/bringup/bringup.h"

namespace {

constexpr ULONG kScanFirst = 0xC8000;
constexpr ULONG kScanLast = 0xF0000;
constexpr ULONG kWindowBytes = 1024;
constexpr ULONG kNoRomStep = 2048;  // also the step for a ROM header whose size byte is 0
constexpr ULONG kOlderListOffset = 0x1B0;
constexpr UCHAR kAdapterMarker[8] = {'I', '2', 'O', 0, 'J', 'E', 'X', 0};
constexpr UCHAR kVersionMarker[2] = {' ', 'v'};
constexpr UCHAR kListMarker[4] = {'J', 'E', 'X', 0};

// Offset of the first `length`-byte pattern at or after `from`, or
// kWindowBytes when absent.
ULONG Find(const UCHAR *window, ULONG from, const UCHAR *pattern, ULONG length)
{
    for (ULONG at = from; at + length <= kWindowBytes; ++at) {
        ULONG i = 0;
        while (i < length && window[at + i] == pattern[i]) {
            ++i;
        }
        if (i == length) {
            return at;
        }
    }
    return kWindowBytes;
}

// A BIOS older than 001.0U keeps its list at 0x1B0.
bool IsOlderBios(const UCHAR *v)
{
    return v[0] <= '0' && v[1] <= '0' && (v[2] < '1' || (v[2] == '1' && v[4] <= '0' && v[5] < 'U'));
}

// Offset of the address list in the window, or kWindowBytes when none is
// there. Stores the version when one is found.
ULONG LocateList(const UCHAR *window, ULONG window_address)
{
    const ULONG marker = Find(window, 0, kAdapterMarker, sizeof(kAdapterMarker));
    if (marker == kWindowBytes) {
        return kWindowBytes;
    }
    const ULONG v = Find(window, marker + sizeof(kAdapterMarker), kVersionMarker, sizeof(kVersionMarker));
    if (v == kWindowBytes || v + 2 + 6 > kWindowBytes) {
        return kWindowBytes;
    }
    const UCHAR *version = window + v + 2;
    for (ULONG i = 0; i < 6; ++i) {
        GlobalBiosVersion[i] = version[i];
    }
    GlobalBiosVersion[6] = 0;
    GlobalBiosPhysicalAddress = window_address;
    const ULONG after = v + 2 + 6;
    if (after >= kWindowBytes) {
        return kWindowBytes;  // the version ends the window
    }
    if (IsOlderBios(version)) {
        return kOlderListOffset;
    }
    const ULONG list = Find(window, after, kListMarker, sizeof(kListMarker));
    return list == kWindowBytes ? kWindowBytes : list + 8;
}

}  // namespace

// Fills GlobalHbaAddressList with at most 16 windows of the first adapter
// BIOS that lists any (a list starting with 0 gives none and still ends the
// scan).
void JexI2oGetHbaAddresses(HBA_EXTENSION *Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo)
{
    UCHAR window[kWindowBytes];
    bool taken = false;
    for (ULONG address = kScanFirst; address <= kScanLast && !taken;) {
        PUCHAR mapped = static_cast<PUCHAR>(
            ScsiPortGetDeviceBase(Adapter, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber,
                                  ScsiPortConvertUlongToPhysicalAddress(address), kWindowBytes, FALSE));
        if (mapped == nullptr) {
            address += kNoRomStep;
            continue;
        }
        ScsiPortReadRegisterBufferUchar(mapped, window, kWindowBytes);
        ScsiPortFreeDeviceBase(Adapter, mapped);
        if (window[0] != 0x55 || window[1] != 0xAA) {
            address += kNoRomStep;
            continue;
        }
        const ULONG rom_step = window[2] != 0 ? 512u * window[2] : kNoRomStep;
        const ULONG list = LocateList(window, address);
        if (list == kWindowBytes) {
            address += rom_step;
            continue;
        }
        GlobalHbaAddressListCount = 0;
        for (ULONG at = list; at + 4 <= kWindowBytes && GlobalHbaAddressListCount < JEX_MAX_ADAPTERS; at += 4) {
            const ULONG entry = JexI2oGetUlong(window + at);
            if (entry == 0) {
                break;
            }
            GlobalHbaAddressList[GlobalHbaAddressListCount++] = entry;
        }
        taken = true;
    }
}
