// Memory and addresses: the blocks the port driver hands out, the machine of
// the calling thread, physical address translation and the 32-bit words.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

// Set and restored by CurrentScope; null means this thread is inside no scope, and CurrentMachine
// then falls back to last_machine.
thread_local MachineState *tls_machine = nullptr;
// The machine constructed most recently, for threads that never opened a scope. It does not own
// the machine; the destructor of MachineState clears it.
std::atomic<MachineState *> last_machine{nullptr};

}  // namespace

MachineState *CurrentMachine()
{
    return tls_machine != nullptr ? tls_machine : last_machine.load();
}

// Keeps the machine that was current before, so scopes can nest. They must end in reverse order on
// the thread that opened them, or a stale machine is put back.
CurrentScope::CurrentScope(MachineState *machine) : previous_(tls_machine)
{
    tls_machine = machine;
}

CurrentScope::~CurrentScope()
{
    tls_machine = previous_;
}

// Members are initialised in the order the class declares them, and phys and rng read config after
// c has been moved from, so config must be declared ahead of both. The constant added to the seed
// gives seed 0 a nonzero start; from a zero state Random would return 0 for ever.
MachineState::MachineState(MachineConfig c)
    : config(std::move(c)),
      phys(config.memory.ram_base, config.memory.ram_pages),
      epoch(std::chrono::steady_clock::now()),
      rng(config.seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull)
{
    last_machine.store(this);
}

MachineState::~MachineState()
{
    MachineState *self = this;
    // Clears the fallback only while it still names this machine, so destroying an older machine
    // leaves a newer one registered. The local copy is needed because a failed exchange overwrites
    // its first argument.
    last_machine.compare_exchange_strong(self, nullptr);
}

// Deterministic machines read virtual_now, which does not move with the host's clock; the others
// count nanoseconds since the constructor set epoch.
Nanoseconds MachineState::Now() const
{
    if (Deterministic()) {
        return virtual_now.load(std::memory_order_relaxed);
    }
    return static_cast<Nanoseconds>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch)
            .count());
}

std::uint64_t MachineState::Random()
{
    // xorshift64*: small, fast and the same on every host.
    rng ^= rng >> 12;
    rng ^= rng << 25;
    rng ^= rng >> 27;
    // The multiplication scrambles only the returned value; rng keeps the plain shifted state for
    // the next call.
    return rng * 0x2545F4914F6CDD1Dull;
}

// Hands out zeroed, page-aligned memory, mapped for DMA on request. When memory or mapping fails,
// the block comes back without data or length being set, so callers test data.
HostBlock MachineState::Allocate(std::uint32_t length, bool dma, std::uint32_t run_pages)
{
    HostBlock block;
    // Rounds up to whole pages, since aligned_alloc wants a multiple of the alignment: 1 byte
    // takes one page, kPageSize + 1 takes two. Length 0 rounds to 0 and is given one page below,
    // so it still yields a real pointer.
    const std::size_t rounded = (std::size_t{length} + kPageSize - 1) / kPageSize * kPageSize;
    void *memory = std::aligned_alloc(kPageSize, rounded == 0 ? kPageSize : rounded);
    if (memory == nullptr) {
        return block;
    }
    std::memset(memory, 0, rounded == 0 ? kPageSize : rounded);
    if (dma && length != 0 && !phys.Map(block.dma, memory, length, run_pages)) {
        std::free(memory);
        return block;
    }
    {
        // Recorded only after mapping succeeded, so memory freed on the failure path above never
        // enters the list.
        std::lock_guard<std::mutex> hold(blocks_mutex);
        blocks.push_back(memory);
    }
    block.data = static_cast<std::uint8_t *>(memory);
    // The length asked for, not the rounded one; mapping and Publish use the same figure.
    block.length = length;
    // Enters the block in the table that ScsiPortPointerToUlong and ScsiPortUlongToPointer look
    // in.
    words.Publish(memory, length);
    return block;
}

// Either pointer may be null: without an adapter the finding carries number -1, without a slot a
// null caller and request 0.
void MachineState::Report(const Adapter *adapter, Violation kind, const Slot *slot, std::string what)
{
    verifier.Report(Finding{Now(), adapter != nullptr ? static_cast<std::int32_t>(adapter->number) : -1, kind,
                            slot != nullptr ? slot->caller : nullptr, slot != nullptr ? slot->number : 0,
                            std::move(what)});
}

void MachineState::Record(Adapter &adapter, TraceEvent::Kind kind, std::uint32_t request, std::uint8_t status)
{
    if (!config.record_trace) {
        return;
    }
    // Held over both steps, so that the size read below still belongs to the event just added.
    std::lock_guard<std::mutex> hold(trace_mutex);
    trace.push_back(TraceEvent{Now(), adapter.number, kind, request, status, 0});
    if (kind != TraceEvent::Kind::Complete) {
        // One past the adapter's latest event that is not a Complete: if that event is the third
        // in the trace, this is 3. Completions leave it alone.
        adapter.trace_at = trace.size();
    }
}

Adapter *MachineState::FindAdapter(const void *device_extension)
{
    // Tried apart from the list, so an adapter known only as the candidate is found too. Both
    // tests want the exact start of the extension, not an address inside it.
    if (candidate != nullptr && candidate->extension.data == device_extension) {
        return candidate;
    }
    for (auto &adapter : adapters) {
        if (adapter->extension.data == device_extension) {
            return adapter.get();
        }
    }
    return nullptr;
}

// Only the low 8 bits of slot_number count: 0x105 finds the same function as 0x05.
HostedFunction *MachineState::FindFunction(std::uint32_t bus, std::uint32_t slot_number)
{
    for (auto &function : functions) {
        if (function->slot.bus == bus &&
            PciSlotNumber(function->slot.device, function->slot.function) == (slot_number & 0xFF)) {
            return function.get();
        }
    }
    return nullptr;
}

// The whole access must lie in one live mapping: in one of 0x100 bytes, a 4-byte access at offset
// 0xFC fits and one at 0xFD does not. Dead entries are skipped in place.
DeviceMapping *MachineState::FindMapping(const void *address, std::size_t width)
{
    const auto *byte = static_cast<const std::uint8_t *>(address);
    const std::size_t count = mapping_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        DeviceMapping &mapping = mappings[i];
        if (!mapping.live.load(std::memory_order_acquire)) {
            continue;
        }
        // std::less_equal orders pointers into unrelated blocks consistently, which the built-in
        // operator does not promise.
        if (std::less_equal<const std::uint8_t *>()(mapping.virt, byte) &&
            std::less_equal<const std::uint8_t *>()(byte + width, mapping.virt + mapping.length)) {
            return &mapping;
        }
    }
    return nullptr;
}

namespace {

void ReportDma(MachineState &machine, const Adapter *adapter, const char *what, std::size_t length,
               std::uint64_t phys_address)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s of %zu bytes at physical 0x%llx", what, length,
                  static_cast<unsigned long long>(phys_address));
    machine.Report(adapter, Violation::DmaOutside, nullptr, text);
}

}  // namespace

bool HostedFunction::DmaRead(std::uint64_t phys_address, void *buffer, std::size_t length)
{
    if (machine->phys.Read(phys_address, buffer, length)) {
        return true;
    }
    ReportDma(*machine, adapter, "read", length, phys_address);
    return false;
}

bool HostedFunction::DmaWrite(std::uint64_t phys_address, const void *buffer, std::size_t length)
{
    if (machine->phys.Write(phys_address, buffer, length)) {
        return true;
    }
    ReportDma(*machine, adapter, "write", length, phys_address);
    return false;
}

bool HostedFunction::DmaFill(std::uint64_t phys_address, std::size_t length, DmaFillRoutine fill, void *context)
{
    return machine->phys.Fill(phys_address, length, fill, context);
}

Nanoseconds HostedFunction::Now() const
{
    return machine->Now();
}

}  // namespace scsiport

using scsiport::Adapter;
using scsiport::CallingAdapter;
using scsiport::CurrentMachine;
using scsiport::MachineState;
using scsiport::Slot;
using scsiport::Violation;

PVOID ScsiPortGetUncachedExtension(PVOID HwDeviceExtension, PPORT_CONFIGURATION_INFORMATION ConfigInfo,
                                   ULONG NumberOfBytes)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortGetUncachedExtension",
                                      scsiport::Context::Callback);
    if (adapter == nullptr) {
        return nullptr;
    }
    MachineState &machine = *adapter->machine;
    if (adapter->active != scsiport::Callback::FindAdapter || ConfigInfo == nullptr) {
        machine.Report(adapter, Violation::NotificationOutOfPlace, nullptr,
                       "ScsiPortGetUncachedExtension outside HwFindAdapter");
        return nullptr;
    }
    if (adapter->uncached.data != nullptr) {
        machine.Report(adapter, Violation::NotificationOutOfPlace, nullptr,
                       "ScsiPortGetUncachedExtension asked again after it was granted");
        return nullptr;
    }
    // Set before the size check, so a request refused for its size still counts as asked. Such a
    // refusal returns null without a finding and leaves a later call free to try again.
    adapter->uncached_asked = true;
    if (NumberOfBytes == 0 || NumberOfBytes > machine.config.memory.uncached_limit) {
        return nullptr;
    }
    adapter->uncached = machine.Allocate(NumberOfBytes, true, machine.config.memory.uncached_run_pages);
    return adapter->uncached.data;
}

SCSI_PHYSICAL_ADDRESS ScsiPortGetPhysicalAddress(PVOID HwDeviceExtension, PSCSI_REQUEST_BLOCK Srb,
                                                 PVOID VirtualAddress, ULONG *Length)
{
    SCSI_PHYSICAL_ADDRESS result{};
    std::uint32_t run = 0;
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortGetPhysicalAddress");
    if (adapter != nullptr) {
        MachineState &machine = *adapter->machine;
        const scsiport::DmaMapping *mapping = nullptr;
        const Slot *slot = nullptr;
        // The uncached extension is tried first, so Srb does not matter for addresses inside it.
        if (adapter->uncached.dma.Contains(VirtualAddress)) {
            mapping = &adapter->uncached.dma;
        } else if (Srb != nullptr) {
            slot = scsiport::SlotOf(*adapter, Srb);
            // Only a started request qualifies, because completion unmaps its data buffer.
            if (slot != nullptr && slot->state == Slot::State::Active && slot->data.Contains(VirtualAddress)) {
                mapping = &slot->data;
            }
        }
        if (mapping != nullptr) {
            result.QuadPart = static_cast<LONGLONG>(machine.phys.Translate(*mapping, VirtualAddress, &run));
        } else {
            machine.Report(adapter, Violation::PhysicalAddressOutside, slot,
                           Srb == nullptr ? "address is not in the uncached extension"
                                          : "address is neither in the request's data buffer nor in the "
                                            "uncached extension");
        }
    }
    // Written on failure as well: run is then still 0 and the returned address is zero.
    if (Length != nullptr) {
        *Length = run;
    }
    return result;
}

PVOID ScsiPortGetVirtualAddress(PVOID HwDeviceExtension, SCSI_PHYSICAL_ADDRESS PhysicalAddress)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortGetVirtualAddress");
    if (adapter == nullptr) {
        return nullptr;
    }
    // Only the uncached extension's mapping is searched, not the data buffers of requests.
    return adapter->machine->phys.HostAddress(adapter->uncached.dma,
                                               static_cast<std::uint64_t>(PhysicalAddress.QuadPart));
}

PVOID ScsiPortGetLogicalUnit(PVOID HwDeviceExtension, UCHAR PathId, UCHAR TargetId, UCHAR Lun)
{
    Adapter *adapter = CallingAdapter(HwDeviceExtension, "ScsiPortGetLogicalUnit");
    if (adapter == nullptr || adapter->lus.empty() || PathId >= adapter->buses ||
        TargetId >= adapter->targets || Lun >= SCSI_MAXIMUM_LOGICAL_UNITS) {
        return nullptr;
    }
    // Units lie by path, then target, then unit. With 8 targets and 8 units, path 1, target 2,
    // unit 3 is (1 * 8 + 2) * 8 + 3 = 83. The range checks above keep one path or target from
    // running into the next.
    return adapter->lus[(PathId * adapter->targets + TargetId) * SCSI_MAXIMUM_LOGICAL_UNITS + Lun].extension;
}

SCSI_PHYSICAL_ADDRESS ScsiPortConvertUlongToPhysicalAddress(ULONG UlongAddress)
{
    SCSI_PHYSICAL_ADDRESS address{};
    // ULONG is unsigned, so the upper half becomes zero: 0xFFFFFFFF stays 4294967295 and does not
    // turn negative.
    address.QuadPart = UlongAddress;
    return address;
}

ULONG ScsiPortConvertPhysicalAddressToUlong(SCSI_PHYSICAL_ADDRESS Address)
{
    // Drops the upper 32 bits: 0x100001000 becomes 0x1000.
    return Address.u.LowPart;
}

ULONG ScsiPortPointerToUlong(PVOID Address)
{
    // The call brings no device extension, so the machine comes from the thread and the finding
    // names no adapter.
    MachineState *machine = CurrentMachine();
    if (machine == nullptr) {
        return 0;
    }
    const std::uint32_t word = machine->words.ToWord(Address);
    // Word 0 stands for both null and failure; only a pointer that is not null is reported.
    if (word == 0 && Address != nullptr) {
        machine->Report(nullptr, Violation::BadAddressWord, nullptr,
                        "ScsiPortPointerToUlong of an address the port driver did not hand out");
    }
    return word;
}

PVOID ScsiPortUlongToPointer(ULONG Word)
{
    MachineState *machine = CurrentMachine();
    if (machine == nullptr) {
        return nullptr;
    }
    void *pointer = machine->words.ToPointer(Word);
    // Word 0 gives null quietly, the counterpart of a null pointer giving word 0.
    if (pointer == nullptr && Word != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "ScsiPortUlongToPointer of 0x%08x, which nobody handed out", Word);
        machine->Report(nullptr, Violation::BadAddressWord, nullptr, text);
    }
    return pointer;
}
