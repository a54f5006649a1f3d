// HwFindAdapter: decides whether a candidate the port driver presents is one
// of this driver's adapters, brings it up, enters it in GlobalHbaList and
// reports its capabilities. Under Windows 95/98 the memory windows the
// adapter BIOS listed recognise adapters or supply the window of an adapter
// the port driver did not describe.
//
// Runs only during driver start, one call at a time, before the adapter's
// interrupt is enabled.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {

// The lowest free slot of GlobalHbaList, or JEX_MAX_ADAPTERS when all 16
// are taken.
ULONG FreeSlot()
{
    ULONG slot = 0;
    while (slot < JEX_MAX_ADAPTERS && GlobalHbaList[slot] != nullptr) {
        ++slot;
    }
    return slot;
}

// Windows 95/98: matches the window against the BIOS list. A window the
// list names is claimed; otherwise the first unclaimed entry, if any,
// replaces it with a 4 MB range. Claimed entries are 0; a window of 0 (a
// candidate the port driver knows nothing of) never matches one.
ULONG ClaimListedWindow(ACCESS_RANGE *range, ULONG window)
{
    if (window != 0) {
        for (ULONG i = 0; i < GlobalHbaAddressListCount; ++i) {
            if (GlobalHbaAddressList[i] == window) {
                GlobalHbaAddressList[i] = 0;
                return window;
            }
        }
    }
    for (ULONG i = 0; i < GlobalHbaAddressListCount; ++i) {
        if (GlobalHbaAddressList[i] != 0) {
            window = GlobalHbaAddressList[i];
            GlobalHbaAddressList[i] = 0;
            range->RangeStart = ScsiPortConvertUlongToPhysicalAddress(window);
            range->RangeLength = JEX_WINDOW_MAX;
            range->RangeInMemory = TRUE;
            return window;
        }
    }
    return window;
}

void ReportConfigured(HBA_EXTENSION *Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo)
{
    ConfigInfo->InterruptMode = LevelSensitive;
    ConfigInfo->NumberOfPhysicalBreaks = Adapter->MaxSgElements - 1;
    ConfigInfo->CachesData = (Adapter->Flags & HBA_CACHES_DATA) != 0 ? TRUE : FALSE;
    ConfigInfo->NumberOfBuses = JEX_MAX_BUSES;
    ConfigInfo->MaximumNumberOfTargets = JEX_MAX_TARGETS;
    for (ULONG b = 0; b < JEX_MAX_BUSES; ++b) {
        ConfigInfo->InitiatorBusId[b] =
            static_cast<CCHAR>(b <= Adapter->HighestBus ? Adapter->Ports[b].Target & 0xFF : 7);
    }
}

}  // namespace

// SP_RETURN_FOUND for an adapter brought up (or found blinking, which is
// registered with one bus and no configuration so management tools can
// reach it); SP_RETURN_NOT_FOUND with Again FALSE otherwise.
ULONG NTAPI JexI2oFindAdapter(PVOID DeviceExtension, PVOID, PVOID, PCHAR,
                              PPORT_CONFIGURATION_INFORMATION ConfigInfo, PBOOLEAN Again)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    *Again = TRUE;
    JexI2oZeroBuffer(adapter, sizeof(*adapter));
    adapter->ClassEntry = JexI2oDummyClassEntryFunction;
    adapter->Flags = DebugFlags;
    if (GlobalWindows95 && GlobalHbaAddressListSetup == 0) {
        JexI2oGetHbaAddresses(adapter, ConfigInfo);
        GlobalHbaAddressListSetup = 1;
    }
    if (ConfigInfo->AdapterInterfaceType != PCIBus) {
        GlobalFlushAfterCommand = 0;
    }
    if (ConfigInfo->NumberOfAccessRanges == 0) {
        *Again = FALSE;
        return SP_RETURN_NOT_FOUND;
    }
    ACCESS_RANGE *range = &(*ConfigInfo->AccessRanges)[0];
    ULONG window = range->RangeStart.u.LowPart;
    if (GlobalWindows95 && GlobalHbaAddressListSetup != 0) {
        window = ClaimListedWindow(range, window);
    }
    if (window == 0) {
        *Again = FALSE;
        return SP_RETURN_NOT_FOUND;
    }

    ConfigInfo->DmaWidth = Width32Bits;
    ConfigInfo->Dma32BitAddresses = TRUE;
    ConfigInfo->DmaSpeed = Compatible;
    ConfigInfo->NumberOfPhysicalBreaks = 48;
    ConfigInfo->AlignmentMask = 3;
    ConfigInfo->MaximumTransferLength = 0xFFFFFFFF;
    ConfigInfo->ScatterGather = TRUE;
    ConfigInfo->Master = TRUE;

    const ULONG slot = FreeSlot();
    if (slot < JEX_MAX_ADAPTERS && JexI2oValidateAdapter(adapter, window, ConfigInfo) == 0) {
        adapter->AdapterNumber = slot;
        if (JexI2oConfigureAdapter(adapter, GlobalI2oSystemTable, 1) != 0) {
            *Again = FALSE;
            return SP_RETURN_NOT_FOUND;
        }
        JexI2oBuildDeviceList(adapter);
        GlobalHbaList[slot] = adapter;
        JexI2oGetNvramSettings(adapter);
        JexI2oGetHardwareParameters(adapter);
        for (ULONG b = 0; b < JEX_MAX_BUSES; ++b) {
            adapter->Ports[b].DeviceFlags |= PORT_RESCAN_DISARMED;
        }
        ReportConfigured(adapter, ConfigInfo);
        return SP_RETURN_FOUND;
    }
    if (slot < JEX_MAX_ADAPTERS && (adapter->Flags & HBA_BLINKING) != 0) {
        GlobalHbaList[slot] = adapter;
        ConfigInfo->InterruptMode = LevelSensitive;
        ConfigInfo->NumberOfPhysicalBreaks = 12;
        ConfigInfo->CachesData = FALSE;
        ConfigInfo->NumberOfBuses = 1;
        adapter->HighestTarget = 15;
        ConfigInfo->MaximumNumberOfTargets = static_cast<UCHAR>(adapter->HighestTarget + 1);
        return SP_RETURN_FOUND;
    }
    *Again = FALSE;
    return SP_RETURN_NOT_FOUND;
}
