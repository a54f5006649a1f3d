// The driver's globals and its entry point: registration with the port
// driver for the PCI bus (which finds and starts every adapter), the final
// system table sent to every adapter started, and the second registration
// for the ISA bus (adapters that only the adapter BIOS reported under
// Windows 95/98).
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

ULONG DebugFlags = 0x00210000;
HBA_EXTENSION *GlobalHbaList[JEX_MAX_ADAPTERS];
UCHAR GlobalI2oSystemTable[JEX_SYSTAB_BYTES];
ULONG GlobalHbaAddressList[JEX_MAX_ADAPTERS];
ULONG GlobalHbaAddressListCount;
ULONG GlobalHbaAddressListSetup;
BOOLEAN GlobalWindows95;
BOOLEAN GlobalFlushAfterCommand = 1;
UCHAR GlobalBiosVersion[12];
ULONG GlobalBiosPhysicalAddress;
// File name, build date and version, 12 bytes each; no code reads it.
const char GlobalJexHeader[36] = {'J', 'E', 'X', 'I', '2', 'O', '.', 'S', 'Y', 'S', 0,   0,
                                  '0', '3', '/', '2', '9', '/', '0', '0', ' ', ' ', ' ', 0,
                                  'V', '0', '0', '2', '.', '0', '4', ' ', ' ', ' ', ' ', 0};
const VERSION_SIGNATURE &GlobalJexI2oSig = GlobalDriverSignature;
const char GlobalJexSignature[8] = {'J', 'E', 'X', 'I', 'O', 'C', 'T', 0};
const char GlobalJexAspiSignature[7] = {'J', 'e', 'X', 'j', 'E', 'x', 0};
PVOID GlobalJexI2oClassSig_P;
BOOLEAN GlobalJexI2oClassSigValid;
volatile LONG GlobalSystemTableLock;

void JexI2oResetGlobals()
{
    DebugFlags = 0x00210000;
    JexI2oZeroBuffer(GlobalHbaList, sizeof(GlobalHbaList));
    JexI2oZeroBuffer(GlobalI2oSystemTable, sizeof(GlobalI2oSystemTable));
    JexI2oZeroBuffer(GlobalHbaAddressList, sizeof(GlobalHbaAddressList));
    GlobalHbaAddressListCount = 0;
    GlobalHbaAddressListSetup = 0;
    GlobalWindows95 = 0;
    GlobalFlushAfterCommand = 1;
    JexI2oZeroBuffer(GlobalBiosVersion, sizeof(GlobalBiosVersion));
    GlobalBiosPhysicalAddress = 0;
    GlobalJexI2oClassSig_P = nullptr;
    GlobalJexI2oClassSigValid = 0;
    GlobalSystemTableLock = 0;
}

BOOLEAN NTAPI JexI2oInitialize(PVOID)
{
    return TRUE;
}

BOOLEAN NTAPI JexI2oAdapterState(PVOID, PVOID, BOOLEAN)
{
    return TRUE;
}

// Called once by the operating system. Returns the status of the PCI
// registration; the ISA registration's status is not reported.
extern "C" ULONG NTAPI DriverEntry(PVOID Argument1, PVOID Argument2)
{
    char vendor_id[4] = {'1', '0', '4', '4'};
    char device_id[4] = {'A', '5', '0', '1'};
    if (JexI2oIsThisWin95(Argument2)) {
        GlobalWindows95 = 1;
        GlobalFlushAfterCommand = 0;
    }
    JexI2oZeroBuffer(GlobalI2oSystemTable, sizeof(GlobalI2oSystemTable));
    JexI2oZeroBuffer(GlobalHbaList, sizeof(GlobalHbaList));

    HW_INITIALIZATION_DATA init;
    JexI2oZeroBuffer(&init, sizeof(init));
    init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_NT4;
    init.AdapterInterfaceType = PCIBus;
    init.HwInitialize = JexI2oInitialize;
    init.HwStartIo = JexI2oStartIo;
    init.HwInterrupt = JexI2oInterrupt;
    init.HwFindAdapter = JexI2oFindAdapter;
    init.HwResetBus = JexI2oResetBus;
    init.HwDmaStarted = nullptr;
    init.HwAdapterState = JexI2oAdapterState;
    init.DeviceExtensionSize = sizeof(HBA_EXTENSION);
    init.SpecificLuExtensionSize = sizeof(DEVICE_RECORD);
    init.SrbExtensionSize = sizeof(REQUEST_CONTEXT);
    init.NumberOfAccessRanges = 1;
    init.MapBuffers = TRUE;
    init.NeedPhysicalAddresses = TRUE;
    init.TaggedQueuing = FALSE;
    init.AutoRequestSense = TRUE;
    init.MultipleRequestPerLu = TRUE;
    init.ReceiveEvent = FALSE;
    init.VendorIdLength = 4;
    init.VendorId = vendor_id;
    init.DeviceIdLength = 4;
    init.DeviceId = device_id;
    const ULONG status = ScsiPortInitialize(Argument1, Argument2, &init, nullptr);

    // Every adapter of the PCI pass that is not blinking gets the finished
    // table, which now counts every adapter. Its answer does not matter: an
    // adapter that refuses keeps the table it was configured with.
    for (ULONG slot = 0; slot < JEX_MAX_ADAPTERS; ++slot) {
        HBA_EXTENSION *adapter = GlobalHbaList[slot];
        if (adapter == nullptr || (adapter->Flags & HBA_BLINKING) != 0) {
            continue;
        }
        REQUEST_CONTEXT *context = &adapter->Uncached->InternalContext;
        ScsiPortMoveMemory(adapter->Uncached->Scratch, GlobalI2oSystemTable, JEX_SYSTAB_BYTES);
        if (JexI2oAllocMsg(adapter, context) != 0) {
            continue;
        }
        JexI2oSetSysTab(adapter, context, adapter->Uncached->Scratch, JEX_SYSTAB_BYTES, nullptr, 0, nullptr, 0);
    }

    init.AdapterInterfaceType = Isa;
    init.NumberOfAccessRanges = 1;
    ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
    return status;
}
