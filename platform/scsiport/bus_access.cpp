// Buses and registers: PCI configuration space, the physical address map of
// device memory (BARs and the legacy ROM area), mappings of it, and the
// register routines that reach the hardware models through those mappings.
//
// A mapping is a reserved range of host addresses that is never readable or
// writable: every access goes through ScsiPortRead/Write* or
// ScsiPortMoveMemory, which turn the address back into a physical one and
// hand it to the PciFunction that decodes it. Physical addresses that no
// function decodes behave as an open bus: reads give all ones, writes are
// dropped.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

// The function and range that decode [phys, phys + width), if any.
bool Decode(MachineState &machine, std::uint64_t phys, std::size_t width, HostedFunction **function,
            std::size_t *range, std::uint32_t *offset)
{
    for (auto &candidate : machine.functions) {
        PciFunction *hw = candidate->slot.hardware;
        const std::size_t count = hw->RangeCount();
        for (std::size_t i = 0; i < count; ++i) {
            const MemoryRange r = hw->Range(i);
            if (phys >= r.base && phys + width <= r.base + r.length) {
                *function = candidate.get();
                *range = i;
                *offset = static_cast<std::uint32_t>(phys - r.base);
                return true;
            }
        }
    }
    return false;
}

struct Target {
    PciFunction *hw = nullptr;
    std::size_t range = 0;
    std::uint32_t offset = 0;
    std::uint8_t *host = nullptr;  // the access is to host memory the port driver handed out
};

// Where a register access of `width` bytes at `address` goes. False for an
// open bus. Register routines may also be used on host memory the port
// driver handed out (a byte kept in the device extension, say), as on
// Windows, where they are plain volatile accesses; any other address is a
// finding and is not touched.
bool Route(void *address, std::size_t width, Target *target)
{
    MachineState *machine = CurrentMachine();
    if (machine == nullptr) {
        return false;
    }
    DeviceMapping *mapping = machine->FindMapping(address, width);
    if (mapping == nullptr) {
        auto *byte = static_cast<std::uint8_t *>(address);
        if (machine->words.ToWord(byte) != 0 && machine->words.ToWord(byte + width - 1) ==
                                                    machine->words.ToWord(byte) + width - 1) {
            target->host = byte;
            return true;
        }
        char text[96];
        std::snprintf(text, sizeof text, "register access of %zu bytes at %p, which is neither a mapped device "
                      "address nor memory of the port driver", width, address);
        machine->Report(ThreadAdapter(), Violation::BadArgument, nullptr, text);
        return false;
    }
    const std::uint64_t delta =
        static_cast<std::uint64_t>(static_cast<const std::uint8_t *>(address) - mapping->virt);
    if (mapping->function != nullptr) {
        target->hw = mapping->function->slot.hardware;
        target->range = mapping->range;
        target->offset = static_cast<std::uint32_t>(mapping->phys + delta - mapping->range_base);
        return true;
    }
    HostedFunction *function = nullptr;
    if (!Decode(*machine, mapping->phys + delta, width, &function, &target->range, &target->offset)) {
        return false;
    }
    target->hw = function->slot.hardware;
    return true;
}

}  // namespace

void *CreateMapping(MachineState &machine, std::uint64_t phys, std::uint32_t length)
{
    if (length == 0 || phys + length > 0x100000000ull || machine.phys.InRam(phys, length)) {
        return nullptr;
    }
    const std::size_t reserved = (std::size_t{length} + kPageSize - 1) / kPageSize * kPageSize;
    void *virt = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (virt == MAP_FAILED) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(machine.mappings_mutex);
    for (std::size_t i = 0; i < kMaxMappings; ++i) {
        DeviceMapping &mapping = machine.mappings[i];
        if (mapping.live.load()) {
            continue;
        }
        if (mapping.virt != nullptr) {
            munmap(mapping.virt, mapping.reserved);
        }
        mapping.virt = static_cast<std::uint8_t *>(virt);
        mapping.reserved = reserved;
        mapping.length = length;
        mapping.phys = phys;
        mapping.function = nullptr;
        HostedFunction *function = nullptr;
        std::uint32_t offset = 0;
        if (Decode(machine, phys, length, &function, &mapping.range, &offset)) {
            mapping.function = function;
            mapping.range_base = phys - offset;
        }
        if (i + 1 > machine.mapping_count.load()) {
            machine.mapping_count.store(i + 1);
        }
        mapping.live.store(true, std::memory_order_release);
        machine.words.Publish(virt, length);
        return virt;
    }
    munmap(virt, reserved);
    return nullptr;
}

namespace {

// The bus data routines serve HwFindAdapter only: on Windows a call from
// another routine fails the system or reads data no longer valid.
bool InFindAdapter(Adapter &adapter, const char *routine)
{
    if (adapter.active == Callback::FindAdapter) {
        return true;
    }
    adapter.machine->Report(&adapter, Violation::NotificationOutOfPlace, nullptr,
                            std::string(routine) + " outside HwFindAdapter");
    return false;
}

}  // namespace

}  // namespace scsiport

using namespace scsiport;

ULONG ScsiPortGetBusData(PVOID DeviceExtension, ULONG BusDataType, ULONG SystemIoBusNumber,
                         ULONG SlotNumber, PVOID Buffer, ULONG Length)
{
    Adapter *adapter = CallingAdapter(DeviceExtension, "ScsiPortGetBusData");
    if (adapter == nullptr || Buffer == nullptr || !InFindAdapter(*adapter, "ScsiPortGetBusData")) {
        return 0;
    }
    if (BusDataType != PCIConfiguration) {
        adapter->machine->Report(adapter, Violation::BadArgument, nullptr,
                                 "ScsiPortGetBusData of a bus data type other than PCIConfiguration");
        return 0;
    }
    HostedFunction *function = adapter->machine->FindFunction(SystemIoBusNumber, SlotNumber);
    std::uint8_t *out = static_cast<std::uint8_t *>(Buffer);
    std::uint32_t room = Length;
    if (Length == 0) {
        // A buffer of the port driver's own for each call; after
        // kBusDataBuffers calls the oldest is used again.
        if (adapter->bus_data.size() < kBusDataBuffers) {
            adapter->bus_data.push_back(adapter->machine->Allocate(256, false, 0));
        }
        HostBlock &block = adapter->bus_data[adapter->bus_data_next++ % adapter->bus_data.size()];
        *static_cast<PVOID *>(Buffer) = block.data;
        out = block.data;
        room = 256;
    }
    if (function == nullptr) {
        // An empty slot reads PCI_INVALID_VENDORID, two bytes.
        const std::uint8_t invalid[2] = {0xFF, 0xFF};
        const std::uint32_t n = room < 2 ? room : 2;
        std::memcpy(out, invalid, n);
        return 2;
    }
    return function->slot.hardware->ConfigRead(0, out, room);
}

ULONG ScsiPortSetBusDataByOffset(PVOID DeviceExtension, ULONG BusDataType, ULONG SystemIoBusNumber,
                                 ULONG SlotNumber, PVOID Buffer, ULONG Offset, ULONG Length)
{
    Adapter *adapter = CallingAdapter(DeviceExtension, "ScsiPortSetBusDataByOffset");
    if (adapter == nullptr || Buffer == nullptr || BusDataType != PCIConfiguration ||
        !InFindAdapter(*adapter, "ScsiPortSetBusDataByOffset")) {
        return 0;
    }
    HostedFunction *function = adapter->machine->FindFunction(SystemIoBusNumber, SlotNumber);
    if (function == nullptr) {
        return 0;
    }
    return function->slot.hardware->ConfigWrite(Offset, Buffer, Length);
}

BOOLEAN ScsiPortValidateRange(PVOID HwDeviceExtension, INTERFACE_TYPE, ULONG, SCSI_PHYSICAL_ADDRESS IoAddress,
                              ULONG NumberOfBytes, BOOLEAN InIoSpace)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortValidateRange");
    if (adapter == nullptr || InIoSpace || NumberOfBytes == 0) {
        return FALSE;
    }
    MachineState &machine = *adapter->machine;
    const auto start = static_cast<std::uint64_t>(IoAddress.QuadPart);
    const std::uint64_t end = start + NumberOfBytes;
    if (end > 0x100000000ull || machine.phys.InRam(start, NumberOfBytes)) {
        return FALSE;
    }
    // A range another adapter claimed is not available.
    for (auto &other : machine.adapters) {
        if (other.get() == adapter) {
            continue;
        }
        for (const ACCESS_RANGE &range : other->ranges) {
            const auto base = static_cast<std::uint64_t>(range.RangeStart.QuadPart);
            if (range.RangeInMemory && range.RangeLength != 0 && start < base + range.RangeLength &&
                base < end) {
                return FALSE;
            }
        }
    }
    return TRUE;
}

PVOID ScsiPortGetDeviceBase(PVOID HwDeviceExtension, INTERFACE_TYPE, ULONG, SCSI_PHYSICAL_ADDRESS IoAddress,
                            ULONG NumberOfBytes, BOOLEAN InIoSpace)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortGetDeviceBase");
    if (adapter == nullptr || InIoSpace) {
        return nullptr;
    }
    return CreateMapping(*adapter->machine, static_cast<std::uint64_t>(IoAddress.QuadPart), NumberOfBytes);
}

VOID ScsiPortFreeDeviceBase(PVOID HwDeviceExtension, PVOID MappedAddress)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortFreeDeviceBase");
    if (adapter == nullptr) {
        return;
    }
    MachineState &machine = *adapter->machine;
    std::lock_guard<std::mutex> hold(machine.mappings_mutex);
    for (DeviceMapping &mapping : machine.mappings) {
        if (mapping.live.load() && mapping.virt == MappedAddress) {
            mapping.live.store(false);
            machine.words.Withdraw(mapping.virt);
            return;
        }
    }
    machine.Report(adapter, Violation::BadArgument, nullptr,
                   "ScsiPortFreeDeviceBase of an address ScsiPortGetDeviceBase did not return");
}

ULONG _MapPhysToLinear(ULONG PhysAddr, ULONG nBytes, ULONG)
{
    MachineState *machine = CurrentMachine();
    if (machine == nullptr) {
        return 0xFFFFFFFF;
    }
    if (machine->config.os != OsFlavour::Windows9x) {
        machine->Report(ThreadAdapter(), Violation::NotificationOutOfPlace, nullptr,
                        "_MapPhysToLinear is a Windows 95/98 service");
        return 0xFFFFFFFF;
    }
    void *virt = CreateMapping(*machine, PhysAddr, nBytes);
    if (virt == nullptr) {
        return 0xFFFFFFFF;
    }
    return machine->words.ToWord(virt);
}

namespace {

template <typename T>
T ReadHost(const Target &t)
{
    T value;
    std::memcpy(&value, t.host, sizeof value);
    return value;
}

template <typename T>
void WriteHost(const Target &t, T value)
{
    std::memcpy(t.host, &value, sizeof value);
}

}  // namespace

UCHAR ScsiPortReadRegisterUchar(PUCHAR Register)
{
    Target t;
    if (!Route(Register, 1, &t)) {
        return 0xFF;
    }
    return t.host != nullptr ? ReadHost<UCHAR>(t) : t.hw->Read8(t.range, t.offset);
}

USHORT ScsiPortReadRegisterUshort(PUSHORT Register)
{
    Target t;
    if (!Route(Register, 2, &t)) {
        return 0xFFFF;
    }
    return t.host != nullptr ? ReadHost<USHORT>(t) : t.hw->Read16(t.range, t.offset);
}

ULONG ScsiPortReadRegisterUlong(PULONG Register)
{
    Target t;
    if (!Route(Register, 4, &t)) {
        return 0xFFFFFFFF;
    }
    return t.host != nullptr ? ReadHost<ULONG>(t) : t.hw->Read32(t.range, t.offset);
}

VOID ScsiPortWriteRegisterUchar(PUCHAR Register, UCHAR Value)
{
    Target t;
    if (Route(Register, 1, &t)) {
        t.host != nullptr ? WriteHost(t, Value) : t.hw->Write8(t.range, t.offset, Value);
    }
}

VOID ScsiPortWriteRegisterUshort(PUSHORT Register, USHORT Value)
{
    Target t;
    if (Route(Register, 2, &t)) {
        t.host != nullptr ? WriteHost(t, Value) : t.hw->Write16(t.range, t.offset, Value);
    }
}

VOID ScsiPortWriteRegisterUlong(PULONG Register, ULONG Value)
{
    Target t;
    if (Route(Register, 4, &t)) {
        t.host != nullptr ? WriteHost(t, Value) : t.hw->Write32(t.range, t.offset, Value);
    }
}

// The buffer routines move Count units between host memory and successive
// device addresses from Register.
VOID ScsiPortReadRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i) {
        Buffer[i] = ScsiPortReadRegisterUchar(Register + i);
    }
}

VOID ScsiPortReadRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i) {
        Buffer[i] = ScsiPortReadRegisterUshort(Register + i);
    }
}

VOID ScsiPortReadRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i) {
        Buffer[i] = ScsiPortReadRegisterUlong(Register + i);
    }
}

VOID ScsiPortWriteRegisterBufferUchar(PUCHAR Register, PUCHAR Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i) {
        ScsiPortWriteRegisterUchar(Register + i, Buffer[i]);
    }
}

VOID ScsiPortWriteRegisterBufferUshort(PUSHORT Register, PUSHORT Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i) {
        ScsiPortWriteRegisterUshort(Register + i, Buffer[i]);
    }
}

VOID ScsiPortWriteRegisterBufferUlong(PULONG Register, PULONG Buffer, ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i) {
        ScsiPortWriteRegisterUlong(Register + i, Buffer[i]);
    }
}

VOID ScsiPortMoveMemory(PVOID WriteBuffer, PVOID ReadBuffer, ULONG Length)
{
    MachineState *machine = CurrentMachine();
    const bool to_device = machine != nullptr && machine->FindMapping(WriteBuffer, 1) != nullptr;
    const bool from_device = machine != nullptr && machine->FindMapping(ReadBuffer, 1) != nullptr;
    auto *dest = static_cast<std::uint8_t *>(WriteBuffer);
    auto *src = static_cast<std::uint8_t *>(ReadBuffer);
    if (!to_device && !from_device) {
        std::memmove(dest, src, Length);
        return;
    }
    // Device memory moves in 32-bit units where both sides allow, else bytes.
    ULONG done = 0;
    while (done < Length) {
        const bool word = Length - done >= 4 && (reinterpret_cast<std::uintptr_t>(dest + done) % 4) == 0 &&
                          (reinterpret_cast<std::uintptr_t>(src + done) % 4) == 0;
        if (word) {
            ULONG value;
            if (from_device) {
                value = ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(src + done));
            } else {
                std::memcpy(&value, src + done, 4);
            }
            if (to_device) {
                ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(dest + done), value);
            } else {
                std::memcpy(dest + done, &value, 4);
            }
            done += 4;
        } else {
            const UCHAR value = from_device ? ScsiPortReadRegisterUchar(src + done) : src[done];
            if (to_device) {
                ScsiPortWriteRegisterUchar(dest + done, value);
            } else {
                dest[done] = value;
            }
            done += 1;
        }
    }
}
