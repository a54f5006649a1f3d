// The 4 KiB random-read rate through the whole stack but the real driver:
// requests submitted to the port driver stand-in in real-time mode, a
// minimal miniport (bench_miniport.cpp) turning each into a private SCSI
// execute message, the adapter model's firmware thread and its I/O workers,
// the replies taken in HwInterrupt and the completions delivered back, with
// 1, 4 and 32 requests in flight. PortDriverRandomRead4K leaves the
// interrupts to the port driver's threads; PortDriverPolledRead4K takes
// them on the benchmark's own thread while it waits (Machine::Poll), so
// that HwInterrupt and the completions run where the requests were
// submitted. PortDriverWaitingThreadsRead4K has 1, 4 and 16 threads each
// wait for a request of its own, on a machine whose submitters run the
// hardware. DirectPread4K (bench_image.cpp) reads the same image directly
// in the same run, and the program ends with each rate at 32 in flight
// against it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench/adapter/bench_image.h"
#include "bench/adapter/bench_miniport.h"
#include "platform/adapter/adapter.h"
#include "platform/scsiport/machine.h"
#include "platform/scsiport/short_lock.h"

namespace {

using adapter::bench::AllocationCount;
using adapter::bench::RandomLba;

adapter::AdapterConfig Config()
{
    adapter::AdapterConfig c;
    c.frame_count = 128;
    c.async_io = true;
    c.io_threads = 2;
    c.message_latency_ns = 0;
    c.reset_time_ns = 100'000;
    c.outbound_init_ns = 10'000;
    adapter::PortConfig port;
    adapter::DeviceConfig d;
    d.name = "disk0";
    d.tid = adapter::bench::kBenchDiskTid;
    d.image = adapter::bench::Image();
    port.devices.push_back(d);
    c.ports.push_back(port);
    return c;
}

// The requests in flight. A completion only marks its request done; the
// benchmark's thread checks it and sends it again with the next LBA of the
// pattern. (Submitting from inside the completion callback would be
// shorter, but the port driver stand-in's delivery of completions does not
// survive a Submit from inside one of its callbacks.)
struct Flight {
    scsiport::Machine *machine = nullptr;
    std::vector<SCSI_REQUEST_BLOCK> srbs;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::uint64_t issued = 0;
};

void Completed(void *context, SCSI_REQUEST_BLOCK *srb)
{
    auto *flight = static_cast<Flight *>(context);
    flight->done[static_cast<std::size_t>(srb - flight->srbs.data())].store(
        true, std::memory_order_release);
}

bool Issue(Flight *flight, std::size_t i)
{
    std::uint32_t lba = RandomLba(4, flight->issued++);
    SCSI_REQUEST_BLOCK *srb = &flight->srbs[i];
    *srb = SCSI_REQUEST_BLOCK{};
    srb->Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb->CdbLength = 10;
    srb->SrbFlags = SRB_FLAGS_DATA_IN;
    srb->DataTransferLength = 4096;
    srb->DataBuffer = flight->buffers[i].data();
    srb->TimeOutValue = 10;
    const std::uint8_t cdb[10] = {0x28, 0, static_cast<std::uint8_t>(lba >> 24),
                                  static_cast<std::uint8_t>(lba >> 16),
                                  static_cast<std::uint8_t>(lba >> 8),
                                  static_cast<std::uint8_t>(lba), 0, 0, 8, 0};
    for (int b = 0; b < 10; ++b)
        srb->Cdb[b] = cdb[b];
    return flight->machine->Submit(0, srb, Completed, flight);
}

void RandomReads(benchmark::State &state, bool polled)
{
    const std::uint32_t in_flight = static_cast<std::uint32_t>(state.range(0));
    adapter::Adapter a(Config());
    if (!a.Open().empty())
        return state.SkipWithError("adapter did not open");
    scsiport::MachineConfig mc;
    mc.mode = scsiport::TimeMode::RealTime;
    mc.scan_luns = 1;
    mc.functions.push_back({.device = 3, .hardware = &a});
    scsiport::Machine machine(mc);
    if (machine.LoadMiniport(adapter::bench::BenchMiniportDriverEntry) != STATUS_SUCCESS ||
        machine.AdapterCount() != 1)
        return state.SkipWithError("the miniport did not load");
    Flight flight;
    flight.machine = &machine;
    flight.srbs.resize(in_flight);
    flight.buffers.assign(in_flight, std::vector<std::uint8_t>(4096));
    flight.done = std::make_unique<std::atomic<bool>[]>(in_flight);
    bool failed = false;
    for (std::size_t i = 0; i < in_flight && !failed; ++i)
        failed = !Issue(&flight, i);
    std::uint64_t allocations = AllocationCount();
    const scsiport::ThreadActivity before = machine.Activity();
    std::uint64_t done = 0;
    std::size_t next = 0;
    if (polled)
        machine.BeginPolling(0);
    for (auto _ : state) {
        // One completion per iteration; its request goes out again. The
        // polled run takes the adapter's interrupts in this wait. The wait
        // gives way now and then, as a polite poller does: the stack's own
        // threads may share this processor.
        for (std::uint32_t looked = 0; !flight.done[next].load(std::memory_order_acquire);) {
            next = (next + 1) % in_flight;
            if (polled && !machine.Poll(0))
                scsiport::CpuPause();
            if (++looked % (64 * in_flight) == 0)
                std::this_thread::yield();
        }
        flight.done[next].store(false, std::memory_order_relaxed);
        const SCSI_REQUEST_BLOCK &srb = flight.srbs[next];
        if (failed || srb.SrbStatus != SRB_STATUS_SUCCESS || srb.DataTransferLength != 4096 ||
            !Issue(&flight, next)) {
            failed = true;
            break;
        }
        ++done;
    }
    if (polled)
        machine.EndPolling(0);
    allocations = AllocationCount() - allocations;
    const scsiport::ThreadActivity after = machine.Activity();
    machine.Drain();
    machine.Shutdown();
    if (failed)
        return state.SkipWithError("a read failed");
    if (machine.Findings().Count() != 0)
        return state.SkipWithError(machine.Findings().Format().c_str());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4096));
    state.counters["allocs_per_msg"] = done ? static_cast<double>(allocations) / done : 0;
    // The port driver's threads: how often they had to block, and be woken
    // from blocking, per request.
    state.counters["sleeps_per_msg"] = done ? static_cast<double>(after.sleeps - before.sleeps) / done : 0;
    state.counters["wakes_per_msg"] = done ? static_cast<double>(after.notifies - before.notifies) / done : 0;
}

void PortDriverRandomRead4K(benchmark::State &state)
{
    RandomReads(state, false);
}
BENCHMARK(PortDriverRandomRead4K)->Arg(1)->Arg(4)->Arg(32)->UseRealTime();

void PortDriverPolledRead4K(benchmark::State &state)
{
    RandomReads(state, true);
}
BENCHMARK(PortDriverPolledRead4K)->Arg(1)->Arg(4)->Arg(32)->UseRealTime();

// Many threads, each with one request that it waits for, as a server with
// a thread per request (nbdkit) drives the stack, on a machine whose
// submitters run the hardware themselves: a cached read is then answered
// inside Submit. Thread 0 builds the machine before the timed loop (which
// all threads enter together) and takes it down after it.
struct Waiters {
    std::unique_ptr<adapter::Adapter> hardware;
    std::unique_ptr<scsiport::Machine> machine;
    std::atomic<std::uint64_t> issued{0};
    std::atomic<bool> failed{false};
};
Waiters g_waiters;

void WaitedFor(void *context, SCSI_REQUEST_BLOCK *)
{
    static_cast<std::atomic<bool> *>(context)->store(true, std::memory_order_release);
}

void PortDriverWaitingThreadsRead4K(benchmark::State &state)
{
    Waiters &w = g_waiters;
    if (state.thread_index() == 0) {
        w.failed = false;
        w.hardware = std::make_unique<adapter::Adapter>(Config());
        scsiport::MachineConfig mc;
        mc.mode = scsiport::TimeMode::RealTime;
        mc.scan_luns = 1;
        mc.submitter_runs_hardware = true;
        mc.functions.push_back({.device = 3, .hardware = w.hardware.get()});
        if (w.hardware->Open().empty()) {
            w.machine = std::make_unique<scsiport::Machine>(mc);
            w.failed = w.machine->LoadMiniport(adapter::bench::BenchMiniportDriverEntry) != STATUS_SUCCESS ||
                       w.machine->AdapterCount() != 1;
        } else {
            w.failed = true;
        }
    }
    std::vector<std::uint8_t> buffer(4096);
    SCSI_REQUEST_BLOCK srb{};
    std::atomic<bool> done{false};
    for (auto _ : state) {
        if (w.failed.load(std::memory_order_relaxed))
            break;
        const std::uint32_t lba = RandomLba(4, w.issued.fetch_add(1, std::memory_order_relaxed));
        srb = SCSI_REQUEST_BLOCK{};
        srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        srb.CdbLength = 10;
        srb.SrbFlags = SRB_FLAGS_DATA_IN;
        srb.DataTransferLength = 4096;
        srb.DataBuffer = buffer.data();
        srb.TimeOutValue = 10;
        const std::uint8_t cdb[10] = {0x28, 0, static_cast<std::uint8_t>(lba >> 24),
                                      static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
                                      static_cast<std::uint8_t>(lba), 0, 0, 8, 0};
        for (int b = 0; b < 10; ++b)
            srb.Cdb[b] = cdb[b];
        done.store(false, std::memory_order_relaxed);
        if (!w.machine->Submit(0, &srb, WaitedFor, &done)) {
            std::this_thread::yield();  // every slot taken: try again
            continue;
        }
        for (unsigned n = 1; !done.load(std::memory_order_acquire); ++n) {
            scsiport::CpuPause();
            if (n % 64 == 0)
                std::this_thread::yield();
        }
        if (srb.SrbStatus != SRB_STATUS_SUCCESS || srb.DataTransferLength != 4096)
            w.failed = true;
    }
    if (state.thread_index() == 0) {
        if (w.machine) {
            w.machine->Drain();
            w.machine->Shutdown();
            if (w.machine->Findings().Count() != 0)
                state.SkipWithError(w.machine->Findings().Format().c_str());
        }
        if (w.failed)
            state.SkipWithError("a read failed");
        w.machine.reset();
        w.hardware.reset();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4096));
}
BENCHMARK(PortDriverWaitingThreadsRead4K)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace
