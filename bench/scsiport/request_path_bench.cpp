// The bare request path of the port driver: submission, HwStartIo of a
// miniport that completes at once, completion and the caller's callback, in
// both modes. Reports requests per second, nanoseconds per request and the
// allocations made per request (which must be 0). DirectPread4K, a 4 KiB
// pread of a page-cached image, runs in the same program for scale.
#include <atomic>

#include <benchmark/benchmark.h>

#include "platform/scsiport/idle_function.h"
#include "platform/scsiport/machine.h"

// Counted by the replaced global operator new (allocation_count.cpp).
std::uint64_t AllocationCount();

namespace {

using namespace scsiport;

ULONG BenchFindAdapter(PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    *again = FALSE;
    config->NumberOfBuses = 1;
    config->MaximumNumberOfTargets = 1;
    return SP_RETURN_FOUND;
}

BOOLEAN BenchStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    srb->SrbStatus = srb->Cdb[0] == 0x00 ? SRB_STATUS_SUCCESS : SRB_STATUS_SELECTION_TIMEOUT;
    ScsiPortNotification(RequestComplete, extension, srb);
    ScsiPortNotification(NextRequest, extension);
    return TRUE;
}

ULONG BenchDriverEntry(PVOID Argument1, PVOID Argument2)
{
    char vendor[] = "1234";
    char device[] = "5678";
    HW_INITIALIZATION_DATA init{};
    init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_NT4;
    init.AdapterInterfaceType = PCIBus;
    init.HwInitialize = [](PVOID) -> BOOLEAN { return TRUE; };
    init.HwStartIo = BenchStartIo;
    init.HwInterrupt = [](PVOID) -> BOOLEAN { return FALSE; };
    init.HwFindAdapter = BenchFindAdapter;
    init.HwResetBus = [](PVOID, ULONG) -> BOOLEAN { return TRUE; };
    init.DeviceExtensionSize = 64;
    init.SrbExtensionSize = 1024;
    init.NumberOfAccessRanges = 1;
    init.MultipleRequestPerLu = TRUE;
    init.VendorIdLength = 4;
    init.VendorId = vendor;
    init.DeviceIdLength = 4;
    init.DeviceId = device;
    return ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
}

struct Done {
    std::atomic<std::uint64_t> count{0};
};

void Completed(void *context, SCSI_REQUEST_BLOCK *)
{
    ++static_cast<Done *>(context)->count;
}

void RequestPath(benchmark::State &state, TimeMode mode)
{
    IdleFunction function(0x1234, 0x5678);
    MachineConfig config;
    config.mode = mode;
    config.functions.push_back({.device = 1, .hardware = &function});
    Machine machine(config);
    machine.LoadMiniport(BenchDriverEntry);
    SCSI_REQUEST_BLOCK srb{};
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 6;
    srb.TimeOutValue = 10;
    Done done;
    const std::uint64_t allocations = AllocationCount();
    for (auto _ : state) {
        if (!machine.Submit(0, &srb, Completed, &done)) {
            state.SkipWithError("request refused");
            break;
        }
    }
    machine.Drain();
    const double requests = static_cast<double>(state.iterations());
    state.counters["requests/s"] = benchmark::Counter(requests, benchmark::Counter::kIsRate);
    state.counters["allocs/request"] =
        static_cast<double>(AllocationCount() - allocations) / (requests > 0 ? requests : 1);
    if (done.count.load() != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("a request did not complete");
    }
    machine.Shutdown();
}

void BM_RequestPathDeterministic(benchmark::State &state)
{
    RequestPath(state, TimeMode::Deterministic);
}

void BM_RequestPathRealTime(benchmark::State &state)
{
    RequestPath(state, TimeMode::RealTime);
}

BENCHMARK(BM_RequestPathDeterministic);
BENCHMARK(BM_RequestPathRealTime)->UseRealTime();

}  // namespace

// main, and DirectPread4K for scale, come from bench/adapter/bench_image.cpp.
