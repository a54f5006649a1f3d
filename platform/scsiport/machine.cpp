// The machine: hosting the PCI functions (BAR placement, interrupt lines),
// loading a miniport, the API of the layers above, the port driver's bus
// scan, draining and shutdown.
#include "platform/scsiport/machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

// Interrupt lines handed to functions in slot order, as a BIOS would route them.
constexpr std::uint8_t kIrqs[] = {11, 10, 9, 5, 15, 14};

void ConfigWrite32(PciFunction &hw, std::uint32_t offset, std::uint32_t value)
{
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    hw.ConfigWrite(offset, bytes, 4);
}

std::uint32_t ConfigRead32(PciFunction &hw, std::uint32_t offset)
{
    std::uint8_t bytes[4] = {};
    hw.ConfigRead(offset, bytes, 4);
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Sizes and places the function's memory BARs upward from `*next`, as the
// system BIOS does, then sets the interrupt line and the Command register.
void PlaceFunction(HostedFunction &function, std::uint64_t *next)
{
    PciFunction &hw = *function.slot.hardware;
    for (std::uint32_t offset = 0x10; offset <= 0x24; offset += 4) {
        const std::uint32_t original = ConfigRead32(hw, offset);
        ConfigWrite32(hw, offset, 0xFFFFFFFF);
        const std::uint32_t probe = ConfigRead32(hw, offset);
        if (probe == 0 || (probe & 1) != 0) {
            ConfigWrite32(hw, offset, original);  // not implemented, or I/O space
            continue;
        }
        const std::uint64_t size = std::uint64_t{~(probe & ~0xFu)} + 1;
        const std::uint64_t base = (*next + size - 1) / size * size;
        ConfigWrite32(hw, offset, static_cast<std::uint32_t>(base));
        *next = base + size;
        if (((probe >> 1) & 3) == 2) {
            offset += 4;
            ConfigWrite32(hw, offset, 0);  // high half of a 64-bit BAR
        }
    }
    const std::uint8_t line = function.irq;
    hw.ConfigWrite(0x3C, &line, 1);
    const std::uint8_t command[2] = {static_cast<std::uint8_t>(function.slot.command),
                                     static_cast<std::uint8_t>(function.slot.command >> 8)};
    hw.ConfigWrite(4, command, 2);
}

struct Waiter {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable signal;
};

void WakeWaiter(void *context, SCSI_REQUEST_BLOCK *)
{
    auto *waiter = static_cast<Waiter *>(context);
    std::lock_guard<std::mutex> hold(waiter->mutex);
    waiter->done.store(true);
    waiter->signal.notify_all();
}

bool WaiterDone(void *context)
{
    return static_cast<Waiter *>(context)->done.load();
}

bool AllDone(void *context)
{
    auto *machine = static_cast<MachineState *>(context);
    for (auto &adapter : machine->adapters) {
        std::lock_guard<ShortLock> hold(adapter->lock);
        if (adapter->outstanding != 0 || !adapter->deliveries.empty() || adapter->delivering.load() != 0) {
            return false;
        }
    }
    return true;
}

Adapter *AdapterAt(MachineState &machine, std::size_t index)
{
    return index < machine.adapters.size() ? machine.adapters[index].get() : nullptr;
}

// Submits and waits; a request the machine can no longer finish is given up
// with SRB_STATUS_TIMEOUT, so the caller's record is free when this returns.
UCHAR ExecuteOn(MachineState &machine, Adapter &adapter, SCSI_REQUEST_BLOCK *srb)
{
    if (OwnedByMe(adapter)) {
        // Waiting here would run the adapter's callbacks inside its own.
        machine.Report(&adapter, Violation::CallbackOverlap, nullptr,
                       "a request waited for from inside a callback of the adapter; refused");
        srb->SrbStatus = SRB_STATUS_BUSY;
        return srb->SrbStatus;
    }
    Waiter waiter;
    // Every slot taken: let some finish, for a minute at most.
    const Nanoseconds give_up = machine.Now() + 60'000'000'000;
    while (!SubmitRequest(adapter, srb, WakeWaiter, &waiter)) {
        if (srb->SrbStatus != SRB_STATUS_BUSY || machine.Now() >= give_up) {
            return srb->SrbStatus;
        }
        if (machine.Deterministic()) {
            PumpUntil(machine, [](void *a) { return static_cast<Adapter *>(a)->free.head != nullptr; }, &adapter,
                      machine.Now() + 1'000'000'000);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!machine.Deterministic()) {
        if (InDelivery()) {
            // A completion routine waits, perhaps on the service thread or
            // a function's thread itself: serve the adapter, and run the
            // hardware, from here until the request is done.
            while (!waiter.done.load()) {
                if (!ServiceAdapter(adapter) && !PollAdapter(adapter) && !RunDueHardwareHere(machine)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(10));
                }
            }
            // The completion sets `done` before it notifies and lets go of
            // the mutex: the waiter, on this stack, lives until it has.
            std::lock_guard<std::mutex> settle(waiter.mutex);
            return srb->SrbStatus;
        }
        // While the adapter has pollers its interrupts are theirs, and this
        // thread may be one of them: it polls too. Otherwise it sleeps,
        // looking again now and then in case polling began meanwhile.
        std::unique_lock<std::mutex> hold(waiter.mutex);
        while (!waiter.done.load()) {
            if (adapter.pollers.load(std::memory_order_relaxed) > 0) {
                hold.unlock();
                if (!PollAdapter(adapter)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(10));
                }
                hold.lock();
            } else {
                waiter.signal.wait_for(hold, std::chrono::milliseconds(1), [&] { return waiter.done.load(); });
            }
        }
        return srb->SrbStatus;
    }
    if (!PumpUntil(machine, WaiterDone, &waiter, kNever)) {
        Acquire(adapter, "Execute");
        for (Slot &slot : adapter.slots) {
            if (slot.caller == srb && slot.state != Slot::State::Free) {
                machine.Report(&adapter, Violation::NeverCompleted, &slot,
                               "nothing is left to run and the request is not complete; given up");
                FinishSlot(adapter, slot, SRB_STATUS_TIMEOUT);
            }
        }
        Release(adapter);
        DeliverCompletions(adapter);
    }
    return srb->SrbStatus;
}

// The rescans miniports asked for with BusChangeDetected; run from the
// layers above, never inside the event loop.
void RunWantedRescans(MachineState &machine)
{
    for (auto &adapter : machine.adapters) {
        bool wanted;
        {
            std::lock_guard<ShortLock> hold(adapter->lock);
            wanted = adapter->rescan_wanted;
            adapter->rescan_wanted = false;
        }
        if (wanted) {
            ScanBuses(machine, *adapter);
        }
    }
}

}  // namespace

void ScanBuses(MachineState &machine, Adapter &adapter)
{
    std::vector<FoundUnit> units;
    for (std::uint32_t path = 0; path < adapter.buses; ++path) {
        for (std::uint32_t target = 0; target < adapter.targets; ++target) {
            if (path < 8 && static_cast<std::uint8_t>(adapter.config.InitiatorBusId[path]) == target) {
                continue;  // the adapter's own id on that bus
            }
            for (std::uint32_t lun = 0; lun < std::max<std::uint32_t>(1, machine.config.scan_luns) &&
                                        lun < SCSI_MAXIMUM_LOGICAL_UNITS;
                 ++lun) {
                std::uint8_t inquiry[36] = {};
                SCSI_REQUEST_BLOCK srb{};
                srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
                srb.PathId = static_cast<UCHAR>(path);
                srb.TargetId = static_cast<UCHAR>(target);
                srb.Lun = static_cast<UCHAR>(lun);
                srb.CdbLength = 6;
                srb.Cdb[0] = 0x12;  // INQUIRY
                srb.Cdb[4] = sizeof inquiry;
                srb.SrbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DISABLE_AUTOSENSE;
                srb.DataBuffer = inquiry;
                srb.DataTransferLength = sizeof inquiry;
                srb.TimeOutValue = 4;
                const UCHAR status = SRB_STATUS(ExecuteOn(machine, adapter, &srb));
                const bool answered = status == SRB_STATUS_SUCCESS || status == SRB_STATUS_DATA_OVERRUN;
                // Peripheral qualifier 0: a device is there.
                if (!answered || (inquiry[0] >> 5) != 0) {
                    break;  // no unit here, and none behind it
                }
                FoundUnit unit{static_cast<std::uint8_t>(path), static_cast<std::uint8_t>(target),
                               static_cast<std::uint8_t>(lun), {}};
                std::memcpy(unit.inquiry, inquiry, sizeof inquiry);
                units.push_back(unit);
            }
        }
    }
    std::lock_guard<ShortLock> hold(adapter.lock);
    adapter.units = std::move(units);
}

void StartAdapter(MachineState &machine, Adapter &adapter)
{
    if (!Acquire(adapter, "HwInitialize")) {
        return;
    }
    BOOLEAN ok = FALSE;
    machine.Record(adapter, TraceEvent::Kind::Initialize, 0, 0);
    Call(adapter, Callback::Initialize, [&] { ok = adapter.init.HwInitialize(adapter.extension.data); });
    adapter.initialized = ok != FALSE;
    Release(adapter);
    if (!adapter.initialized) {
        return;
    }
    if (!machine.Deterministic()) {
        StartThreads(machine, adapter);
    }
    ScanBuses(machine, adapter);
}

Machine::Machine(MachineConfig config) : state_(std::make_unique<MachineState>(std::move(config)))
{
    MachineState &machine = *state_;
    std::vector<FunctionSlot> slots = machine.config.functions;
    std::stable_sort(slots.begin(), slots.end(), [](const FunctionSlot &a, const FunctionSlot &b) {
        return std::tie(a.bus, a.device, a.function) < std::tie(b.bus, b.device, b.function);
    });
    std::uint64_t next = machine.config.memory.mmio_base;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].hardware == nullptr) {
            continue;
        }
        auto function = std::make_unique<HostedFunction>();
        function->machine = &machine;
        function->slot = slots[i];
        function->irq = kIrqs[i % sizeof kIrqs];
        function->slot.hardware->Attach(function.get());
        PlaceFunction(*function, &next);
        machine.functions.push_back(std::move(function));
    }
    // Argument2: the registry path of the service under NT (a counted
    // UTF-16 string); the module name under Windows 95/98.
    if (machine.config.os == OsFlavour::Windows9x) {
        const std::string name = machine.config.module_name.substr(0, 8);
        const std::string ext = machine.config.module_extension.substr(0, 3);
        std::memcpy(machine.registry_path.data(), name.data(), name.size());
        std::memcpy(machine.registry_path.data() + name.size() + 1, ext.data(), ext.size());
    } else {
        static const char16_t kPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jexi2o";
        struct {
            USHORT Length;
            USHORT MaximumLength;
            const char16_t *Buffer;
        } counted{sizeof kPath - 2, sizeof kPath, kPath};
        static_assert(sizeof counted <= sizeof machine.registry_path);
        std::memcpy(machine.registry_path.data(), &counted, sizeof counted);
    }
    if (!machine.Deterministic()) {
        for (auto &function : machine.functions) {
            StartFunctionThread(machine, *function);
        }
    }
}

Machine::~Machine()
{
    Shutdown();
    MachineState &machine = *state_;
    for (DeviceMapping &mapping : machine.mappings) {
        if (mapping.virt != nullptr) {
            munmap(mapping.virt, mapping.reserved);
        }
    }
    for (void *block : machine.blocks) {
        std::free(block);
    }
}

const MachineConfig &Machine::Config() const
{
    return state_->config;
}

ULONG Machine::LoadMiniport(DriverEntryRoutine entry)
{
    MachineState &machine = *state_;
    CurrentScope scope(&machine);
    machine.loading = true;
    const ULONG status = entry(machine.driver_object.data(), machine.registry_path.data());
    machine.loading = false;
    return status;
}

std::size_t Machine::AdapterCount() const
{
    return state_->adapters.size();
}

PVOID Machine::DeviceExtension(std::size_t adapter) const
{
    Adapter *a = AdapterAt(*state_, adapter);
    return a != nullptr ? a->extension.data : nullptr;
}

const PORT_CONFIGURATION_INFORMATION &Machine::PortConfiguration(std::size_t adapter) const
{
    return state_->adapters.at(adapter)->config;
}

std::vector<FoundUnit> Machine::Units(std::size_t adapter) const
{
    Adapter *a = AdapterAt(*state_, adapter);
    if (a == nullptr) {
        return {};
    }
    std::lock_guard<ShortLock> hold(a->lock);
    return a->units;
}

bool Machine::Submit(std::size_t adapter, SCSI_REQUEST_BLOCK *srb, CompletionRoutine done, void *context)
{
    CurrentScope scope(state_.get());
    Adapter *a = AdapterAt(*state_, adapter);
    if (a == nullptr) {
        if (srb != nullptr) {
            srb->SrbStatus = SRB_STATUS_NO_HBA;
        }
        return false;
    }
    return SubmitRequest(*a, srb, done, context);
}

void Machine::BeginPolling(std::size_t adapter)
{
    if (Adapter *a = AdapterAt(*state_, adapter); a != nullptr && !state_->Deterministic()) {
        scsiport::BeginPolling(*a);
    }
}

void Machine::EndPolling(std::size_t adapter)
{
    if (Adapter *a = AdapterAt(*state_, adapter); a != nullptr && !state_->Deterministic()) {
        scsiport::EndPolling(*a);
    }
}

bool Machine::Poll(std::size_t adapter)
{
    Adapter *a = AdapterAt(*state_, adapter);
    if (a == nullptr || state_->Deterministic()) {
        return false;
    }
    CurrentScope scope(state_.get());
    return PollAdapter(*a);
}

UCHAR Machine::Execute(std::size_t adapter, SCSI_REQUEST_BLOCK *srb)
{
    CurrentScope scope(state_.get());
    Adapter *a = AdapterAt(*state_, adapter);
    if (a == nullptr || srb == nullptr) {
        return SRB_STATUS_NO_HBA;
    }
    return ExecuteOn(*state_, *a, srb);
}

UCHAR Machine::MiniportIoctl(std::size_t adapter, void *buffer, ULONG length)
{
    SRB_IO_CONTROL header{};
    if (buffer == nullptr || length < sizeof header) {
        return SRB_STATUS_INVALID_REQUEST;
    }
    std::memcpy(&header, buffer, sizeof header);
    if (header.HeaderLength < sizeof header || header.HeaderLength > length ||
        header.Length > length - header.HeaderLength) {
        return SRB_STATUS_INVALID_REQUEST;
    }
    SCSI_REQUEST_BLOCK srb{};
    srb.Function = SRB_FUNCTION_IO_CONTROL;
    srb.SrbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    srb.DataBuffer = buffer;
    srb.DataTransferLength = header.HeaderLength + header.Length;
    srb.TimeOutValue = header.Timeout != 0 ? header.Timeout : 10;
    return Execute(adapter, &srb);
}

void Machine::Rescan(std::size_t adapter)
{
    CurrentScope scope(state_.get());
    Adapter *a = AdapterAt(*state_, adapter);
    if (a != nullptr && a->initialized) {
        ScanBuses(*state_, *a);
    }
}

void Machine::RunFor(Nanoseconds duration)
{
    CurrentScope scope(state_.get());
    MachineState &machine = *state_;
    const Nanoseconds until = machine.Now() + duration;
    if (!machine.Deterministic()) {
        std::this_thread::sleep_until(machine.epoch + std::chrono::nanoseconds(until));
        return;
    }
    PumpUntil(machine, [](void *) { return false; }, nullptr, until);
    RunWantedRescans(machine);
}

bool Machine::Drain(Nanoseconds limit)
{
    CurrentScope scope(state_.get());
    MachineState &machine = *state_;
    const Nanoseconds deadline = limit > kNever - machine.Now() ? kNever : machine.Now() + limit;
    if (PumpUntil(machine, AllDone, &machine, deadline)) {
        RunWantedRescans(machine);
        return true;
    }
    for (auto &adapter : machine.adapters) {
        std::lock_guard<ShortLock> hold(adapter->lock);
        for (Slot &slot : adapter->slots) {
            if (slot.state == Slot::State::Queued || slot.state == Slot::State::Waiting ||
                slot.state == Slot::State::Active) {
                machine.Report(adapter.get(), Violation::NeverCompleted, &slot, "still outstanding at a drain");
            }
        }
    }
    return false;
}

void Machine::Shutdown()
{
    MachineState &machine = *state_;
    if (machine.shut_down) {
        return;
    }
    if (InDelivery()) {
        // Stopping would join the thread this completion routine runs on.
        machine.Report(nullptr, Violation::NotificationOutOfPlace, nullptr,
                       "Shutdown from a completion routine; the machine shuts down when it is destroyed");
        return;
    }
    CurrentScope scope(&machine);
    if (machine.config.shutdown_disks) {
        for (auto &adapter : machine.adapters) {
            if (!adapter->initialized || OwnedByMe(*adapter)) {
                continue;
            }
            for (const FoundUnit &unit : Units(adapter->number)) {
                if ((unit.inquiry[0] & 0x1F) != 0) {
                    continue;  // not a direct-access device
                }
                SCSI_REQUEST_BLOCK srb{};
                srb.Function = SRB_FUNCTION_SHUTDOWN;
                srb.PathId = unit.path_id;
                srb.TargetId = unit.target_id;
                srb.Lun = unit.lun;
                srb.TimeOutValue = 10;
                ExecuteOn(machine, *adapter, &srb);
            }
        }
    }
    if (!machine.adapters.empty()) {
        Drain();
    }
    StopThreads(machine);
    for (auto &adapter : machine.adapters) {
        for (Slot &slot : adapter->slots) {
            CheckPoison(*adapter, slot);
        }
    }
    // A model's own threads (disk workers, say) may still tell the bus of
    // finished work, and the bus goes with the machine.
    for (auto &function : machine.functions) {
        function->slot.hardware->Detach();
    }
    machine.shut_down = true;
}

Nanoseconds Machine::Now() const
{
    return state_->Now();
}

std::uint32_t Machine::PublishAddress(const void *address, std::size_t length)
{
    return state_->words.Publish(address, length);
}

DmaBuffer Machine::AllocateDma(std::uint32_t length, std::uint32_t run_pages)
{
    MachineState &machine = *state_;
    auto block = std::make_unique<HostBlock>(machine.Allocate(length, true, run_pages));
    DmaBuffer buffer;
    if (block->data == nullptr) {
        return buffer;
    }
    std::uint32_t run = 0;
    buffer.host = block->data;
    buffer.length = length;
    buffer.phys = machine.phys.Translate(block->dma, block->data, &run);
    std::lock_guard<std::mutex> hold(machine.blocks_mutex);
    machine.test_buffers.push_back(std::move(block));
    return buffer;
}

std::uint64_t Machine::PhysicalAddress(const DmaBuffer &buffer, const void *address, std::uint32_t *run_length) const
{
    MachineState &machine = *state_;
    std::uint32_t run = 0;
    std::uint64_t phys = 0;
    std::lock_guard<std::mutex> hold(machine.blocks_mutex);
    for (const auto &block : machine.test_buffers) {
        if (block->data == buffer.host) {
            phys = machine.phys.Translate(block->dma, address, &run);
        }
    }
    if (run_length != nullptr) {
        *run_length = run;
    }
    return phys;
}

void *Machine::MapDevice(std::uint64_t phys, std::uint32_t length)
{
    return CreateMapping(*state_, phys, length);
}

const EventLog &Machine::Log() const
{
    return state_->log;
}

const Verifier &Machine::Findings() const
{
    return state_->verifier;
}

std::vector<TraceEvent> Machine::Trace() const
{
    std::lock_guard<std::mutex> hold(state_->trace_mutex);
    return state_->trace;
}

AdapterStats Machine::Stats(std::size_t adapter) const
{
    Adapter *a = AdapterAt(*state_, adapter);
    if (a == nullptr) {
        return {};
    }
    std::lock_guard<ShortLock> hold(a->lock);
    return a->stats;
}

ThreadActivity Machine::Activity() const
{
    ThreadActivity activity;
    for (const auto &function : state_->functions) {
        if (function->thread.joinable()) {
            function->wakeup.AddTo(activity);
        }
    }
    for (const auto &adapter : state_->adapters) {
        if (adapter->service.joinable()) {
            adapter->wakeup.AddTo(activity);
        }
    }
    return activity;
}

}  // namespace scsiport
