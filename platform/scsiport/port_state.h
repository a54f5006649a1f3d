// The port driver's inner records: the machine, each hosted PCI function,
// each adapter a miniport registered and each request it holds. Shared by
// the files of platform/scsiport; nothing outside uses it.
//
// Serialisation. Every miniport callback of one adapter runs with that
// adapter's `lock` held and `owner` set to the calling thread; the ScsiPort*
// routines a callback calls find the adapter through the thread's current
// machine and touch its state without locking again. Completion routines of
// the layers above run after the lock is released.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/scsiport/host_memory.h"
#include "platform/scsiport/machine.h"
#include "platform/scsiport/wakeup.h"

namespace scsiport {

struct Adapter;
struct MachineState;

enum class Callback : std::uint8_t {
    None,
    FindAdapter,
    Initialize,
    StartIo,
    Interrupt,
    Timer,
    ResetBus,
    InterruptsCallback,  // the routine of CallDisableInterrupts or CallEnableInterrupts
};

// Memory the port driver hands out: zeroed, page-aligned, with a word range.
struct HostBlock {
    std::uint8_t *data = nullptr;
    std::uint32_t length = 0;
    DmaMapping dma;  // frames, when the adapter may reach it
};

// Intrusive doubly linked list of requests.
struct Slot;
struct SlotList {
    Slot *head = nullptr;
    Slot *tail = nullptr;
    std::uint32_t count = 0;
    void PushBack(Slot *slot);
    void PushFront(Slot *slot);
    void Remove(Slot *slot);
    bool Empty() const { return head == nullptr; }
};

// One request the port driver holds.
struct Slot {
    enum class State : std::uint8_t { Free, Queued, Waiting, Active, Abandoned };
    SCSI_REQUEST_BLOCK srb;       // the record the miniport is handed
    SCSI_REQUEST_BLOCK original;  // as submitted, with the port's fields set
    std::uint8_t *extension = nullptr;
    std::uint8_t sense[256];
    SCSI_REQUEST_BLOCK *caller = nullptr;
    CompletionRoutine done = nullptr;
    void *context = nullptr;
    State state = State::Free;
    bool poisoned = false;
    std::uint32_t number = 0;
    std::uint32_t lu = 0;            // index into Adapter::lus
    std::uint32_t timeouts = 0;
    std::uint32_t busy_retries = 0;
    // An abort: the request it names, as it was when the abort came (the
    // number tells a later request in the same slot apart).
    Slot *victim = nullptr;
    std::uint32_t victim_number = 0;
    Nanoseconds deadline = kNever;   // of the current start
    Nanoseconds retry_at = 0;
    DmaMapping data;
    Slot *next = nullptr;
    Slot *prev = nullptr;
};

struct LogicalUnit {
    std::uint8_t *extension = nullptr;
    std::uint32_t active = 0;   // requests with the miniport
    bool more = false;          // NextLuRequest since the last start
};

// A PCI function in a slot, and the host bus it sees.
struct HostedFunction final : HostBus {
    MachineState *machine = nullptr;
    FunctionSlot slot;
    std::uint8_t irq = 0;
    std::atomic<Adapter *> adapter{nullptr};  // the adapter that claimed it
    std::atomic<Nanoseconds> due{0};
    bool last_level = false;

    // Real-time mode: the function's own thread, woken by WorkPending.
    std::thread thread;
    Wakeup wakeup;

    bool DmaRead(std::uint64_t phys, void *buffer, std::size_t length) override;
    bool DmaWrite(std::uint64_t phys, const void *buffer, std::size_t length) override;
    bool DmaFill(std::uint64_t phys, std::size_t length, DmaFillRoutine fill, void *context) override;
    Nanoseconds Now() const override;
    void InterruptChanged() override;
    void WorkPending() override;
};

struct Adapter {
    MachineState *machine = nullptr;
    std::uint32_t number = 0;
    HostedFunction *function = nullptr;
    HW_INITIALIZATION_DATA init{};
    PORT_CONFIGURATION_INFORMATION config{};
    std::vector<ACCESS_RANGE> ranges;
    HostBlock extension;
    HostBlock uncached;
    std::vector<HostBlock> bus_data;  // ScsiPortGetBusData's buffers, kBusDataBuffers at most
    std::size_t bus_data_next = 0;
    HostBlock srb_extensions;
    HostBlock lu_extensions;
    bool registered = false;     // HwFindAdapter said found
    bool initialized = false;    // HwInitialize said TRUE
    bool uncached_asked = false;

    ShortLock lock;
    std::atomic<std::thread::id> owner{};
    Callback active = Callback::None;

    std::vector<Slot> slots;
    SlotList free;
    SlotList queue;
    SlotList waiting;
    SlotList running;            // with the miniport
    std::vector<LogicalUnit> lus;
    std::uint32_t buses = 1;
    std::uint32_t targets = SCSI_MAXIMUM_TARGETS;
    std::uint32_t outstanding = 0;   // slots not free, abandoned ones included
    std::uint32_t next_number = 1;

    bool ready = true;           // NextRequest since the last start
    PHW_TIMER timer = nullptr;
    Nanoseconds timer_due = kNever;
    // CallEnableInterrupts and CallDisableInterrupts: the routine to call
    // next, whether it ends the hold (a disable routine), and whether the
    // adapter's interrupt (and new requests) are held.
    PHW_TIMER interrupts_routine = nullptr;
    bool interrupts_enable_after = false;
    bool interrupts_off = false;
    Nanoseconds hold_until = 0;
    Nanoseconds next_tick = kNever;
    bool rescan_wanted = false;
    bool timer_changed = false;  // real time: the service thread must look again
    std::uint32_t storm = 0;

    // Completions to deliver once the lock is released.
    struct Delivery {
        CompletionRoutine done;
        void *context;
        SCSI_REQUEST_BLOCK *srb;
    };
    std::vector<Delivery> deliveries;  // capacity max_requests, reserved once
    std::atomic<int> delivering{0};    // batches taken and not yet delivered
    // The size of `deliveries`, readable without the lock: a thread that
    // finds it 0 has nothing to deliver, since whoever adds a delivery
    // delivers it after releasing the lock.
    std::atomic<std::size_t> undelivered{0};
    // Real time: what one completion routine costs, a moving average in
    // nanoseconds. Routines that take long (they wake a waiting thread, say)
    // are left to the service thread when the hardware's thread completed
    // them, so that the hardware goes on beside them.
    std::atomic<std::uint32_t> delivery_ns{0};
    // Real time: threads that wait for this adapter's completions by
    // polling for them (Machine::BeginPolling). While there are any, an
    // interrupt the hardware raises is theirs to take.
    std::atomic<int> pollers{0};

    AdapterStats stats;
    std::size_t trace_at = 0;    // trace entry of the callback now running, plus one
    std::vector<FoundUnit> units;

    // Real-time mode: the service thread (interrupts, timers, queued work),
    // woken by WakeAdapter.
    std::thread service;
    Wakeup wakeup;
};

// A mapping of device memory (ScsiPortGetDeviceBase, _MapPhysToLinear): a
// reserved, inaccessible range of host addresses standing for `length`
// bytes of physical address space from `phys`.
struct DeviceMapping {
    std::atomic<bool> live{false};
    std::uint8_t *virt = nullptr;
    std::size_t reserved = 0;
    std::uint32_t length = 0;
    std::uint64_t phys = 0;
    // The one range of a function the whole mapping lies in, when there is
    // one (resolved when mapped), else every access is routed by address.
    HostedFunction *function = nullptr;
    std::size_t range = 0;
    std::uint64_t range_base = 0;
};
inline constexpr std::size_t kMaxMappings = 256;
inline constexpr std::size_t kBusDataBuffers = 16;

struct MachineState {
    explicit MachineState(MachineConfig c);
    ~MachineState();
    MachineState(const MachineState &) = delete;
    MachineState &operator=(const MachineState &) = delete;

    MachineConfig config;
    PhysicalMemory phys;
    AddressWords words;
    EventLog log;
    Verifier verifier;
    std::vector<std::unique_ptr<HostedFunction>> functions;
    std::vector<std::unique_ptr<Adapter>> adapters;      // registered, in order
    std::vector<std::unique_ptr<Adapter>> discarded;     // not found; memory kept
    Adapter *candidate = nullptr;                        // inside HwFindAdapter
    std::vector<void *> blocks;                          // every HostBlock, freed at the end
    std::vector<std::unique_ptr<HostBlock>> test_buffers;  // Machine::AllocateDma
    std::array<DeviceMapping, kMaxMappings> mappings;
    std::mutex mappings_mutex;
    std::atomic<std::size_t> mapping_count{0};  // entries ever used
    std::mutex blocks_mutex;

    std::atomic<Nanoseconds> virtual_now{0};
    std::chrono::steady_clock::time_point epoch;
    std::uint64_t rng;

    // DriverEntry's arguments.
    std::array<std::uint8_t, 64> driver_object{};
    std::array<std::uint8_t, 128> registry_path{};
    bool loading = false;
    std::atomic<bool> stopping{false};
    bool shut_down = false;

    mutable std::mutex trace_mutex;
    std::vector<TraceEvent> trace;

    Nanoseconds Now() const;
    bool Deterministic() const { return config.mode == TimeMode::Deterministic; }
    std::uint64_t Random();

    // Memory (port_memory.cpp).
    HostBlock Allocate(std::uint32_t length, bool dma, std::uint32_t run_pages);

    // Findings and trace.
    void Report(const Adapter *adapter, Violation kind, const Slot *slot, std::string what);
    // A trace entry; for a callback about to run, its duration is filled in
    // when it returns.
    void Record(Adapter &adapter, TraceEvent::Kind kind, std::uint32_t request, std::uint8_t status);

    // Lookups (port_memory.cpp).
    Adapter *FindAdapter(const void *device_extension);
    HostedFunction *FindFunction(std::uint32_t bus, std::uint32_t slot_number);
    DeviceMapping *FindMapping(const void *address, std::size_t width);
};

// The machine of the calling thread: set while the machine runs miniport
// code on it, or the most recently created machine otherwise.
MachineState *CurrentMachine();
class CurrentScope {
public:
    explicit CurrentScope(MachineState *machine);
    ~CurrentScope();
    CurrentScope(const CurrentScope &) = delete;
    CurrentScope &operator=(const CurrentScope &) = delete;

private:
    MachineState *previous_;
};

// --- Callbacks and serialisation (port_callbacks.cpp) -----------------------

// Takes the adapter's lock. False when the calling thread holds it already
// (it is inside one of the adapter's callbacks): the caller must not run
// another, and a CallbackOverlap finding says who tried.
bool Acquire(Adapter &adapter, const char *who);
void Release(Adapter &adapter);
bool OwnedByMe(const Adapter &adapter);
// Runs one callback with the lock held: marks it active, times it and
// charges its cost to the virtual clock. False, with a finding, when another
// callback of the adapter is active (nothing is called then).
template <typename Body>
bool Call(Adapter &adapter, Callback kind, Body body);
bool BeginCall(Adapter &adapter, Callback kind);
void EndCall(Adapter &adapter, Callback kind, Nanoseconds started);
// The adapter whose callback runs on this thread.
Adapter *ThreadAdapter();
// Where a routine may be called from.
enum class Context {
    Callback,       // only inside one of the adapter's callbacks
    CallbackOrLoad, // also from DriverEntry, after the adapter was found
};
// The adapter of `device_extension` when the calling context is allowed, or
// null with a finding naming `routine`.
Adapter *CallingAdapter(const void *device_extension, const char *routine,
                        Context context = Context::CallbackOrLoad);

template <typename Body>
bool Call(Adapter &adapter, Callback kind, Body body)
{
    if (!BeginCall(adapter, kind)) {
        return false;
    }
    const Nanoseconds started = adapter.machine->Now();
    body();
    EndCall(adapter, kind, started);
    return true;
}

// Creates a device mapping of [phys, phys + length); null when the range is
// empty, beyond 4 GiB or host RAM, or all mappings are in use.
void *CreateMapping(MachineState &machine, std::uint64_t phys, std::uint32_t length);

// --- Requests (port_requests.cpp) -------------------------------------------

inline constexpr std::uint8_t kPoison = 0xDB;           // fills finished SRBs and extensions
inline constexpr Nanoseconds kTick = 1'000'000'000;    // the timeout tick

// Requests the port driver sends whatever the state of their unit.
bool Unqueued(UCHAR function);
std::uint32_t ExtensionStride(const Adapter &adapter);
LogicalUnit &UnitOf(Adapter &adapter, const Slot &slot);
void Poison(Adapter &adapter, Slot &slot);
void FreeSlot(Adapter &adapter, Slot &slot);
// Queues the caller's completion routine for delivery.
void Deliver(Adapter &adapter, Slot &slot);
// The slot whose SRB the miniport was handed at `srb`, or null.
Slot *SlotOf(Adapter &adapter, const SCSI_REQUEST_BLOCK *srb);
bool SubmitRequest(Adapter &adapter, SCSI_REQUEST_BLOCK *srb, CompletionRoutine done, void *context);
// Starts what may start; called with the lock held, outside callbacks.
bool StartRequests(Adapter &adapter);
// RequestComplete from the miniport.
void CompleteFromMiniport(Adapter &adapter, SCSI_REQUEST_BLOCK *srb);
// Completes a request without the miniport (refused at start, given up).
void FinishSlot(Adapter &adapter, Slot &slot, UCHAR status);
// The miniport's late completion of a request given up on: its frames and
// the slot are free again.
void FreeAbandoned(Adapter &adapter, Slot &slot);
void CheckTimeouts(Adapter &adapter);
void MoveDueRetries(Adapter &adapter);
// Runs the completion routines of finished requests, outside the lock. With
// `nested` false it leaves them to an outer delivery for the same adapter on
// this thread. With `wait` false it never blocks on the adapter's lock, it
// only polls it briefly: a hardware thread must not block, since a long
// holder (a reset) may be polling that thread's hardware.
void DeliverCompletions(Adapter &adapter, bool nested = false, bool wait = true);
// The same for a caller that holds the adapter's lock (outside callbacks):
// the completions it made are taken before the lock is let go, so that they
// run on this thread and not on another that takes the lock in between.
// Releases the lock.
void ReleaseAndDeliver(Adapter &adapter);
// Whether this thread is running completion routines.
bool InDelivery();
void CheckPoison(Adapter &adapter, Slot &slot);
void SetUpRequestSlots(Adapter &adapter);
void ScanBuses(MachineState &machine, Adapter &adapter);
// HwInitialize, then (real time) the service thread, then the bus scan.
void StartAdapter(MachineState &machine, Adapter &adapter);

// --- Time and the modes (port_clock.cpp) ------------------------------------

void RunModels(MachineState &machine);
// One round of work for an adapter; true when anything happened.
bool ServiceAdapter(Adapter &adapter);
// Deterministic mode: runs until `done` holds or nothing is left to do
// before `deadline`. Real-time mode: waits for the same.
bool PumpUntil(MachineState &machine, bool (*done)(void *), void *context, Nanoseconds deadline);
void StartFunctionThread(MachineState &machine, HostedFunction &function);
void StartThreads(MachineState &machine, Adapter &adapter);
void StopThreads(MachineState &machine);
void WakeAdapter(Adapter &adapter);
void Stall(MachineState &machine, Nanoseconds duration);
// Real time, inside a submission on the adapter's lock: HwInterrupt for an
// interrupt the hardware asserts, so that the submitting thread takes what
// its own register accesses raised instead of waking the service thread.
void TakeInterruptInSubmission(Adapter &adapter);
// Marks this thread as submitting to `adapter` (lock held) while it lives:
// an interrupt raised meanwhile is left to TakeInterruptInSubmission.
class SubmissionScope {
public:
    explicit SubmissionScope(Adapter &adapter);
    ~SubmissionScope();
    SubmissionScope(const SubmissionScope &) = delete;
    SubmissionScope &operator=(const SubmissionScope &) = delete;

private:
    Adapter *previous_;
};
// Real time: runs on the calling thread the hardware whose work is due, for
// a thread that waits for the hardware while the function's own thread may
// be held up behind it (see port_clock.cpp). True when any ran.
bool RunDueHardwareHere(MachineState &machine);
// Real time: a thread that waits for `adapter`'s completions polls for them
// (Machine::BeginPolling, Poll, EndPolling). PollAdapter takes an asserted
// interrupt on the calling thread when the adapter's lock is free and
// delivers what is completed; true when it did either.
bool PollAdapter(Adapter &adapter);
// Real time, MachineConfig::submitter_runs_hardware: the work a
// submission's doorbells ask of the hardware runs on the submitting thread
// (see port_clock.cpp). While a DoorbellScope lives (the adapter's lock
// held, StartIo running), a WorkPending of the adapter's function does not
// wake the function's thread; after it, RunRungHardware (lock still held,
// inside the SubmissionScope) does the work here (PciFunction::TryRunDue),
// and the submission takes the interrupt it raises.
class DoorbellScope {
public:
    // `on` false: a scope that defers nothing (Rang stays false).
    DoorbellScope(Adapter &adapter, bool on);
    ~DoorbellScope();
    DoorbellScope(const DoorbellScope &) = delete;
    DoorbellScope &operator=(const DoorbellScope &) = delete;
    bool Rang() const;  // a WorkPending came while it lived

private:
    HostedFunction *previous_;
    bool previous_rang_;
};
void RunRungHardware(Adapter &adapter);
void BeginPolling(Adapter &adapter);
void EndPolling(Adapter &adapter);

}  // namespace scsiport
