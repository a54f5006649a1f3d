// Adapter validation: PCI Command register fix-up, the memory window checked
// and mapped, the shared host memory obtained, and the IOP brought to a
// state configuration can start from (already operational, or reset). An
// adapter whose firmware stopped with a blink code is recognised from PCI
// configuration space. Runs during driver start only.
#include "jexi2o/bringup/bringup.h"

namespace {

constexpr ULONG kPciCommand = 4;
constexpr UCHAR kCommandMemoryAndMaster = 0x06;
constexpr ULONG kPciBlinkCode = 0x09;
constexpr ULONG kPciBlinkSignature = 0x0A;

// The slot's configuration space in a buffer of the port driver; its length.
ULONG ReadConfigSpace(HBA_EXTENSION *Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo, PUCHAR *Buffer)
{
    PVOID buffer = nullptr;
    const ULONG length = ScsiPortGetBusData(Adapter, PCIConfiguration, ConfigInfo->SystemIoBusNumber,
                                            ConfigInfo->SlotNumber, &buffer, 0);
    *Buffer = static_cast<PUCHAR>(buffer);
    return length;
}

// Asks for the uncached area at the largest scratch size granted, from
// 32768 down to 8192 in steps of 2048.
UNCACHED_AREA *GetUncachedArea(HBA_EXTENSION *Adapter, PPORT_CONFIGURATION_INFORMATION ConfigInfo)
{
    for (Adapter->ScratchSize = JEX_SCRATCH_MAX; Adapter->ScratchSize >= JEX_SCRATCH_MIN;
         Adapter->ScratchSize -= JEX_SCRATCH_STEP) {
        PVOID area = ScsiPortGetUncachedExtension(Adapter, ConfigInfo,
                                                  JEX_UNCACHED_FIXED_BYTES + Adapter->ScratchSize + 1);
        if (area != nullptr) {
            return static_cast<UNCACHED_AREA *>(area);
        }
    }
    return nullptr;
}

}  // namespace

// 0 = usable, with the IOP operational or freshly reset; 1 = not usable
// (logged 0x708 for the window, 0x706 for memory; an adapter found blinking
// has HBA_BLINKING and its blink bytes set).
ULONG JexI2oValidateAdapter(HBA_EXTENSION *Adapter, ULONG WindowAddress, PPORT_CONFIGURATION_INFORMATION ConfigInfo)
{
    PUCHAR config = nullptr;
    ULONG config_length = ReadConfigSpace(Adapter, ConfigInfo, &config);
    if (config_length > kPciCommand && config != nullptr &&
        (config[kPciCommand] & kCommandMemoryAndMaster) != kCommandMemoryAndMaster) {
        UCHAR command = static_cast<UCHAR>(config[kPciCommand] | kCommandMemoryAndMaster);
        if (ScsiPortSetBusDataByOffset(Adapter, PCIConfiguration, ConfigInfo->SystemIoBusNumber,
                                       ConfigInfo->SlotNumber, &command, kPciCommand, 1) != 0) {
            config_length = ReadConfigSpace(Adapter, ConfigInfo, &config);
        } else {
            config_length = 0;
        }
    }

    ULONG length = (*ConfigInfo->AccessRanges)[0].RangeLength;
    if (length > JEX_WINDOW_MAX) {
        length = JEX_WINDOW_MAX;
    }
    const SCSI_PHYSICAL_ADDRESS window = ScsiPortConvertUlongToPhysicalAddress(WindowAddress);
    if (!ScsiPortValidateRange(Adapter, ConfigInfo->AdapterInterfaceType, ConfigInfo->SystemIoBusNumber, window,
                               length, FALSE)) {
        JexI2oLogError(Adapter, JEX_ERR_BAD_WINDOW);
        return 1;
    }
    PUCHAR mapped = static_cast<PUCHAR>(ScsiPortGetDeviceBase(Adapter, ConfigInfo->AdapterInterfaceType,
                                                              ConfigInfo->SystemIoBusNumber, window, length, FALSE));
    if (GlobalWindows95 && length != 0) {
        const ULONG linear = _MapPhysToLinear(WindowAddress, length, 0);
        mapped = linear == 0xFFFFFFFF || linear == 0 ? nullptr : static_cast<PUCHAR>(ScsiPortUlongToPointer(linear));
    }
    if (mapped == nullptr || length == 0) {
        JexI2oLogError(Adapter, JEX_ERR_BAD_WINDOW);
        return 1;
    }

    Adapter->Uncached = GetUncachedArea(Adapter, ConfigInfo);
    if (Adapter->Uncached == nullptr) {
        JexI2oLogError(Adapter, JEX_ERR_NO_UNCACHED);
        return 1;
    }
    Adapter->PhysicalBase = WindowAddress;
    Adapter->MappedBase = mapped;
    Adapter->WindowLength = length;
    Adapter->InterruptVector = ConfigInfo->BusInterruptVector;
    Adapter->PciBusNumber = ConfigInfo->SystemIoBusNumber;

    if (JexI2oCheckAdapterOperational(Adapter) == 0) {
        return 0;
    }
    if (JexI2oInitalizeAdapter(Adapter) == 0) {
        return 0;
    }
    if (config_length > kPciBlinkSignature && config != nullptr && config[kPciBlinkSignature] == 0xBC) {
        Adapter->Flags |= HBA_BLINKING | HBA_IOP_STATUS_READ;
        Adapter->FallbackBlink[0] = config[kPciBlinkCode];
        Adapter->FallbackBlink[1] = 0xBC;
        Adapter->BlinkCode = &Adapter->FallbackBlink[0];
        Adapter->BlinkSignature = &Adapter->FallbackBlink[1];
    }
    return 1;
}
