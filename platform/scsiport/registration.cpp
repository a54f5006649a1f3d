// Loading and registration: ScsiPortInitialize presents candidate adapters
// to the miniport's HwFindAdapter, with the Again semantics of the miniport
// interface, and registers each it finds.
//
// PCI pass: every hosted function whose vendor and device ids match the
// registration's texts, in slot order, that no adapter has claimed (under
// the Windows 95/98 flavour, functions marked bios_only are left out). The
// pass ends after a call that leaves Again FALSE.
// An adapter found is initialised (HwInitialize) and its buses scanned at
// once, before the next candidate.
// ISA pass: under Windows 95/98 first each unclaimed bios_only function,
// with the window the adapter BIOS reported; then, while the miniport finds
// adapters and asks again, candidates that describe nothing, for a miniport
// that knows where to look itself.
#include <cstring>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

constexpr int kMaxBlankCandidates = 17;

// HW_INITIALIZATION_DATA as it lies in memory on 32-bit Windows NT 4.0, the
// form HwInitializationDataSize 76 names: every pointer 4 bytes.
struct HwInitializationData32 {
    std::uint32_t size, interface_type;
    std::uint32_t initialize, start_io, interrupt, find_adapter, reset_bus, dma_started, adapter_state;
    std::uint32_t device_extension_size, lu_extension_size, srb_extension_size, access_ranges;
    std::uint32_t reserved;
    std::uint8_t map_buffers, need_physical, tagged_queuing, auto_request_sense, multiple_per_lu, receive_event;
    std::uint16_t vendor_id_length;
    std::uint32_t vendor_id;
    std::uint16_t reserved_ushort, device_id_length;
    std::uint32_t device_id;
};
static_assert(sizeof(HwInitializationData32) == HW_INITIALIZATION_DATA_SIZE_NT4);

bool HexMatches(const void *text, USHORT length, std::uint16_t value)
{
    if (text == nullptr || length == 0 || length > 8) {
        return false;
    }
    std::uint32_t parsed = 0;
    const auto *chars = static_cast<const char *>(text);
    for (USHORT i = 0; i < length; ++i) {
        const char c = chars[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        parsed = parsed * 16 + digit;
    }
    return parsed == value;
}

std::uint16_t ConfigWord(HostedFunction &function, std::uint32_t offset)
{
    std::uint8_t bytes[2] = {0xFF, 0xFF};
    function.slot.hardware->ConfigRead(offset, bytes, 2);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The configuration the port driver offers for a candidate; `function` null
// describes nothing.
void Describe(Adapter &adapter, INTERFACE_TYPE type, HostedFunction *function)
{
    const HW_INITIALIZATION_DATA &init = adapter.init;
    PORT_CONFIGURATION_INFORMATION &config = adapter.config;
    config = PORT_CONFIGURATION_INFORMATION{};
    config.Length = sizeof config;
    config.AdapterInterfaceType = type;
    config.InterruptMode = type == PCIBus ? LevelSensitive : Latched;
    config.MaximumTransferLength = SP_UNINITIALIZED_VALUE;
    config.NumberOfPhysicalBreaks = SP_UNINITIALIZED_VALUE;
    config.DmaChannel = SP_UNINITIALIZED_VALUE;
    config.DmaPort = SP_UNINITIALIZED_VALUE;
    config.DmaChannel2 = SP_UNINITIALIZED_VALUE;
    config.DmaPort2 = SP_UNINITIALIZED_VALUE;
    config.NumberOfAccessRanges = init.NumberOfAccessRanges;
    std::memset(config.InitiatorBusId, 0xFF, sizeof config.InitiatorBusId);
    config.MapBuffers = init.MapBuffers;
    config.NeedPhysicalAddresses = init.NeedPhysicalAddresses;
    config.TaggedQueuing = init.TaggedQueuing;
    config.AutoRequestSense = init.AutoRequestSense;
    config.MultipleRequestPerLu = init.MultipleRequestPerLu;
    config.ReceiveEvent = init.ReceiveEvent;
    config.MaximumNumberOfTargets = SCSI_MAXIMUM_TARGETS;
    config.DeviceExtensionSize = init.DeviceExtensionSize;
    config.SpecificLuExtensionSize = init.SpecificLuExtensionSize;
    config.SrbExtensionSize = init.SrbExtensionSize;
    adapter.ranges.assign(init.NumberOfAccessRanges, ACCESS_RANGE{});
    config.AccessRanges = reinterpret_cast<ACCESS_RANGE(*)[]>(adapter.ranges.data());
    if (function == nullptr) {
        return;
    }
    // Also for the ISA pass: the function is a PCI function all the same,
    // and its configuration space is reached where it really is.
    config.SystemIoBusNumber = function->slot.bus;
    config.SlotNumber = PciSlotNumber(function->slot.device, function->slot.function);
    config.BusInterruptLevel = function->irq;
    config.BusInterruptVector = function->irq;
    // The function's memory windows, in order.
    PciFunction *hw = function->slot.hardware;
    std::size_t next = 0;
    for (std::size_t i = 0; i < hw->RangeCount() && next < adapter.ranges.size(); ++i) {
        const MemoryRange range = hw->Range(i);
        if (range.kind == MemoryRange::Kind::Bar) {
            adapter.ranges[next].RangeStart.QuadPart = static_cast<LONGLONG>(range.base);
            adapter.ranges[next].RangeLength = range.length;
            adapter.ranges[next].RangeInMemory = TRUE;
            ++next;
        }
    }
}

HostedFunction *FunctionAt(MachineState &machine, std::uint64_t phys)
{
    for (auto &function : machine.functions) {
        PciFunction *hw = function->slot.hardware;
        for (std::size_t i = 0; i < hw->RangeCount(); ++i) {
            const MemoryRange range = hw->Range(i);
            if (range.kind == MemoryRange::Kind::Bar && phys >= range.base && phys < range.base + range.length) {
                return function.get();
            }
        }
    }
    return nullptr;
}

// Presents one candidate; true when the miniport found an adapter.
bool Present(MachineState &machine, const HW_INITIALIZATION_DATA &init, PVOID hw_context, INTERFACE_TYPE type,
             HostedFunction *function, BOOLEAN *again)
{
    auto adapter = std::make_unique<Adapter>();
    adapter->machine = &machine;
    adapter->number = static_cast<std::uint32_t>(machine.adapters.size());
    adapter->init = init;
    adapter->extension = machine.Allocate(init.DeviceExtensionSize != 0 ? init.DeviceExtensionSize : 1, false, 0);
    Describe(*adapter, type, function);

    machine.candidate = adapter.get();
    ULONG result = SP_RETURN_NOT_FOUND;
    *again = FALSE;
    if (Acquire(*adapter, "HwFindAdapter")) {
        machine.Record(*adapter, TraceEvent::Kind::FindAdapter, 0, 0);
        Call(*adapter, Callback::FindAdapter, [&] {
            result = init.HwFindAdapter(adapter->extension.data, hw_context, nullptr, nullptr, &adapter->config, again);
        });
        Release(*adapter);
    }
    machine.candidate = nullptr;

    if (result != SP_RETURN_FOUND) {
        // Its memory stays allocated (the miniport may still hold pointers)
        // but leaves the address map.
        machine.phys.Unmap(adapter->uncached.dma);
        machine.words.Withdraw(adapter->extension.data);
        if (adapter->uncached.data != nullptr) {
            machine.words.Withdraw(adapter->uncached.data);
        }
        machine.discarded.push_back(std::move(adapter));
        return false;
    }
    if (function == nullptr && !adapter->ranges.empty()) {
        function = FunctionAt(machine, static_cast<std::uint64_t>(adapter->ranges[0].RangeStart.QuadPart));
    }
    if (function != nullptr && function->adapter == nullptr) {
        function->adapter = adapter.get();
        adapter->function = function;
    }
    adapter->registered = true;
    SetUpRequestSlots(*adapter);
    machine.adapters.push_back(std::move(adapter));
    // As Windows NT does, each adapter is started and its buses scanned
    // before the next candidate is presented.
    StartAdapter(machine, *machine.adapters.back());
    return true;
}

}  // namespace

}  // namespace scsiport

using namespace scsiport;

ULONG ScsiPortInitialize(PVOID Argument1, PVOID, HW_INITIALIZATION_DATA *HwInitializationData, PVOID HwContext)
{
    MachineState *machine = CurrentMachine();
    if (machine == nullptr || HwInitializationData == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!machine->loading || Argument1 != machine->driver_object.data()) {
        machine->Report(nullptr, Violation::NotificationOutOfPlace, nullptr,
                        "ScsiPortInitialize outside DriverEntry or with another driver object");
        return STATUS_INVALID_PARAMETER;
    }
    const HW_INITIALIZATION_DATA &init = *HwInitializationData;
    if (init.HwInitializationDataSize != HW_INITIALIZATION_DATA_SIZE_NT4 &&
        init.HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA)) {
        return STATUS_REVISION_MISMATCH;
    }
    if (init.HwInitialize == nullptr || init.HwStartIo == nullptr || init.HwFindAdapter == nullptr ||
        init.HwResetBus == nullptr) {
        return STATUS_REVISION_MISMATCH;
    }
    const bool win9x = machine->config.os == OsFlavour::Windows9x;
    bool found = false;
    BOOLEAN again = FALSE;
    if (init.AdapterInterfaceType == PCIBus) {
        // Slot order: the functions were sorted when the machine was built.
        for (auto &function : machine->functions) {
            if (function->adapter != nullptr || (win9x && function->slot.bios_only) ||
                !HexMatches(init.VendorId, init.VendorIdLength, ConfigWord(*function, 0)) ||
                !HexMatches(init.DeviceId, init.DeviceIdLength, ConfigWord(*function, 2))) {
                continue;
            }
            found = Present(*machine, init, HwContext, PCIBus, function.get(), &again) || found;
            if (!again) {
                break;
            }
        }
    } else {
        again = TRUE;
        if (win9x) {
            for (auto &function : machine->functions) {
                if (function->adapter != nullptr || !function->slot.bios_only) {
                    continue;
                }
                found = Present(*machine, init, HwContext, init.AdapterInterfaceType, function.get(), &again) ||
                        found;
                if (!again) {
                    break;
                }
            }
        }
        for (int i = 0; again && i < kMaxBlankCandidates; ++i) {
            if (!Present(*machine, init, HwContext, init.AdapterInterfaceType, nullptr, &again)) {
                break;
            }
            found = true;
        }
    }
    return found ? STATUS_SUCCESS : STATUS_DEVICE_DOES_NOT_EXIST;
}
