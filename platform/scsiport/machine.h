// The machine the port driver stand-in runs: what the layers above (tests,
// the host tool, the NBD plugin) use to configure hardware, load a miniport,
// send it requests and read what happened.
//
//   scsiport::MachineConfig config;
//   config.functions.push_back({.device = 3, .hardware = &adapter});
//   scsiport::Machine machine(config);
//   machine.LoadMiniport(DriverEntry);          // FindAdapter, HwInitialize, bus scan
//   SCSI_REQUEST_BLOCK srb = ...;               // caller's record
//   machine.Execute(0, &srb);                   // or Submit(0, &srb, done, ctx)
//   machine.Shutdown();                         // drains; unfinished requests are findings
//
// Threads. In the deterministic mode everything runs on the thread that
// calls the machine, and the machine must be used from one thread. In the
// real-time mode each hosted function runs on a thread of its own and each
// adapter has a service thread for interrupts, timers and queued requests;
// Submit and Execute may be called from any thread, and completion routines
// run on whichever thread finished the request, never under an adapter's
// lock. A completion routine may Submit and even Execute; it must not call
// Shutdown (refused, with a finding).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsiport/event_log.h"
#include "platform/scsiport/hardware.h"
#include "platform/scsiport/miniport.h"
#include "platform/scsiport/verifier.h"

namespace scsiport {

enum class OsFlavour { WindowsNt, Windows9x };
enum class TimeMode { Deterministic, RealTime };

// Host physical memory: RAM from `ram_base`, in 4096-byte pages. Every buffer
// the port driver hands out or maps for a request gets fresh pages; a buffer
// lies in one physical run, or with `run_pages` N in runs of at most N pages
// that are never physically adjacent.
struct MemoryLayout {
    std::uint64_t ram_base = 0x00100000;
    std::uint32_t ram_pages = 65536;            // 256 MiB
    std::uint32_t run_pages = 0;                // 0: one run per buffer
    std::uint32_t uncached_run_pages = 0;       // the same for uncached extensions
    std::uint32_t uncached_limit = 1u << 20;    // largest uncached extension granted, bytes
    std::uint64_t mmio_base = 0xF0000000;       // BARs are placed upward from here
};

// One PCI function in a slot.
struct FunctionSlot {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    PciFunction *hardware = nullptr;  // not owned; outlives the machine
    // Windows 95/98 flavour: the function is not offered by the PCI pass,
    // only by the ISA pass (an adapter that only the adapter BIOS reported).
    bool bios_only = false;
    // Command register as the system BIOS leaves it (memory space and bus
    // master by default).
    std::uint16_t command = 0x0006;
};

struct MachineConfig {
    OsFlavour os = OsFlavour::WindowsNt;
    TimeMode mode = TimeMode::Deterministic;
    std::uint64_t seed = 1;
    MemoryLayout memory;
    std::vector<FunctionSlot> functions;
    // Windows 95/98: the module name DriverEntry's Argument2 names, as the
    // two parts of its 8.3 name.
    std::string module_name = "JEXI2O";
    std::string module_extension = "MPD";
    // Requests one adapter holds at once (queued or with the miniport).
    std::uint32_t max_requests = 256;
    // Largest data buffer of one request, bytes.
    std::uint32_t max_transfer = 1u << 20;
    // A request completed BUSY is sent again after this delay, at most this
    // many times; then it completes BUSY to its caller.
    Nanoseconds busy_retry_delay = 100'000'000;
    std::uint32_t busy_retry_limit = 20;
    // After a bus reset no request starts for this long.
    Nanoseconds reset_hold = 4'000'000'000;
    // A request that times out this many times (each followed by HwResetBus)
    // is given up: it completes SRB_STATUS_TIMEOUT to its caller.
    std::uint32_t timeout_resets = 3;
    // LUNs the bus scan probes behind a target that answers at LUN 0.
    std::uint8_t scan_luns = 8;
    // At Shutdown, send SRB_FUNCTION_SHUTDOWN to every disk the bus scan
    // found, as the disk class driver does when the system stops, so that
    // adapter caches are written out.
    bool shutdown_disks = true;
    // Deterministic mode: virtual time each miniport callback costs, plus a
    // jitter drawn from the seed.
    Nanoseconds callback_cost = 0;
    Nanoseconds callback_jitter = 0;
    // Keep the sequence of callbacks and completions (Machine::Trace).
    bool record_trace = false;
    // Real time: a submission runs the hardware work its doorbell asks for
    // itself, after StartIo and before it lets go of the adapter, and takes
    // the interrupt that raises, instead of waking the function's thread. Suits
    // callers that each wait for their own request on a thread of their
    // own (a server with a thread per request): a request the hardware
    // answers at once, or leaves to the submitting thread (RunCallerWork),
    // is complete when Submit returns, and no thread is
    // woken. One thread that keeps many requests in flight does better
    // without: the hardware's own thread then works beside it.
    bool submitter_runs_hardware = false;
};

using DriverEntryRoutine = ULONG (*)(PVOID Argument1, PVOID Argument2);

// Called once per request the caller submitted, after the request's results
// (SrbStatus, ScsiStatus, DataTransferLength, sense bytes) are in its record.
using CompletionRoutine = void (*)(void *context, SCSI_REQUEST_BLOCK *srb);

// A unit the bus scan found: its address and the first 36 INQUIRY bytes.
struct FoundUnit {
    std::uint8_t path_id;
    std::uint8_t target_id;
    std::uint8_t lun;
    std::uint8_t inquiry[36];
};

struct TraceEvent {
    enum class Kind { FindAdapter, Initialize, StartIo, Interrupt, Timer, ResetBus, Complete };
    Nanoseconds time;
    std::uint32_t adapter;
    Kind kind;
    std::uint32_t request;  // request number for StartIo and Complete
    std::uint8_t status;    // SrbStatus for Complete, the bus for ResetBus
    Nanoseconds duration;   // how long a callback took, in the clock of the mode
    bool operator==(const TraceEvent &) const = default;
};

// Durations in the clock of the mode.
struct DurationStats {
    std::uint64_t count = 0;
    Nanoseconds total = 0;
    Nanoseconds longest = 0;
};
struct AdapterStats {
    DurationStats find_adapter, initialize, start_io, interrupt, timer, reset_bus, stall;
    std::uint64_t requests_completed = 0;
    std::uint64_t busy_requeues = 0;
    std::uint64_t timeouts = 0;
};

// Host memory a hardware model may reach by DMA, for tests of a model
// without a miniport.
// Real-time mode: what the port driver's own threads (one per hosted
// function, one service thread per adapter) have done. Counts are since the
// machine started; `asleep` is a snapshot. Empty in deterministic mode.
struct ThreadActivity {
    std::size_t threads = 0;
    std::size_t asleep = 0;      // threads blocked in their wait right now
    std::uint64_t spins = 0;     // short polls for new work, each after work was done
    std::uint64_t sleeps = 0;    // times a thread blocked waiting for work
    std::uint64_t notifies = 0;  // wake-ups that had to rouse a blocked thread
};

struct DmaBuffer {
    std::uint8_t *host = nullptr;  // null when RAM is full
    std::uint32_t length = 0;
    std::uint64_t phys = 0;        // physical address of host[0]
};

struct MachineState;

class Machine {
public:
    explicit Machine(MachineConfig config);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    const MachineConfig &Config() const;

    // Calls the miniport's DriverEntry with the flavour's arguments. Inside
    // each ScsiPortInitialize, every adapter HwFindAdapter finds is
    // initialised (HwInitialize) and its buses scanned before the next
    // candidate is presented. Returns DriverEntry's status.
    ULONG LoadMiniport(DriverEntryRoutine entry);

    std::size_t AdapterCount() const;
    PVOID DeviceExtension(std::size_t adapter) const;
    const PORT_CONFIGURATION_INFORMATION &PortConfiguration(std::size_t adapter) const;
    std::vector<FoundUnit> Units(std::size_t adapter) const;

    // Hands a request to the port driver. The caller keeps `srb` (and its
    // DataBuffer and SenseInfoBuffer) alive until `done` is called, or for
    // a request that is never finished (a verifier finding) until Shutdown
    // returns. A request with a TimeOutValue is always finished: after
    // `timeout_resets` bus resets it is given up with SRB_STATUS_TIMEOUT. Fields
    // the port driver owns (SrbExtension, OriginalRequest, NextSrb except for
    // ABORT_COMMAND) are ignored. False, and nothing kept, when the adapter
    // does not exist, all its request slots are taken, or the record is
    // unusable (then SrbStatus says why).
    bool Submit(std::size_t adapter, SCSI_REQUEST_BLOCK *srb, CompletionRoutine done,
                void *context);
    // Real time: a thread that waits for an adapter's completions by
    // polling may take its interrupts itself, on its own processor, as an
    // interrupt steered to the processor that waits for the I/O is taken.
    // Between BeginPolling and EndPolling the port driver's own threads
    // leave the adapter's interrupts to the pollers (and to the adapter's
    // other waiters: Execute, Drain), so a poller must call Poll while it
    // waits and EndPolling when it stops; until then nothing else takes
    // them, and a request left unpolled ends only by its timeout. Poll takes
    // an asserted interrupt when the adapter's lock is free (HwInterrupt,
    // then the requests its completions let start) and runs the completion
    // routines due; true when it did anything. Pollers may be many; Poll
    // may be called without BeginPolling. All three do nothing in the
    // deterministic mode.
    void BeginPolling(std::size_t adapter);
    void EndPolling(std::size_t adapter);
    bool Poll(std::size_t adapter);
    // Submits and waits for the completion; returns SrbStatus.
    UCHAR Execute(std::size_t adapter, SCSI_REQUEST_BLOCK *srb);

    // An IOCTL_SCSI_MINIPORT request: `buffer` starts with an SRB_IO_CONTROL
    // header whose HeaderLength and Length must fit in `length`. Sent as an
    // SRB_FUNCTION_IO_CONTROL request and waited for; returns its SrbStatus,
    // or SRB_STATUS_INVALID_REQUEST for a malformed buffer.
    UCHAR MiniportIoctl(std::size_t adapter, void *buffer, ULONG length);

    // The port driver's own bus scan again (as on a rescan request).
    void Rescan(std::size_t adapter);

    // Lets time pass: deterministic mode advances the virtual clock, running
    // what falls due; real-time mode sleeps.
    void RunFor(Nanoseconds duration);
    // Waits until every submitted request has completed, at most `limit`;
    // false when some have not (each is then a verifier finding).
    bool Drain(Nanoseconds limit = 60'000'000'000);
    // Sends SRB_FUNCTION_SHUTDOWN to the disks found (unless configured
    // off), drains, stops the threads and checks what is left. Idempotent;
    // the destructor calls it.
    void Shutdown();

    Nanoseconds Now() const;

    // Publishes host memory (a class driver's record, a callback) so that
    // ScsiPortPointerToUlong gives it a 32-bit word.
    std::uint32_t PublishAddress(const void *address, std::size_t length);

    // For tests of a hardware model through its registers, without a
    // miniport: zeroed DMA-reachable memory that lives as long as the
    // machine (in one physical run unless `run_pages` says otherwise), its
    // physical address at any byte, and a mapping of device memory for the
    // ScsiPortRead/Write* routines (null when [phys, phys + length) is RAM,
    // empty or beyond 4 GiB).
    DmaBuffer AllocateDma(std::uint32_t length, std::uint32_t run_pages = 0);
    std::uint64_t PhysicalAddress(const DmaBuffer &buffer, const void *address,
                                  std::uint32_t *run_length = nullptr) const;
    void *MapDevice(std::uint64_t phys, std::uint32_t length);

    const EventLog &Log() const;
    const Verifier &Findings() const;
    std::vector<TraceEvent> Trace() const;
    AdapterStats Stats(std::size_t adapter) const;
    ThreadActivity Activity() const;

    MachineState &State() { return *state_; }

private:
    std::unique_ptr<MachineState> state_;
};

}  // namespace scsiport
