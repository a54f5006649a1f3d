// Reads and writes through the whole stack: port driver, the driver's
// StartIo and interrupt path, the adapter model's SCSI execute path and its
// disk image. Reports requests per second at a queue depth, in both time
// modes (virtual time measures the host cost of the path alone).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "jexi2o/bringup/bringup.h"
#include "platform/adapter/adapter.h"
#include "platform/scsiport/machine.h"

namespace {

struct Slot {
    SCSI_REQUEST_BLOCK srb{};
    std::uint8_t sense[18] = {};
    std::vector<std::uint8_t> data;
    bool done = false;
};

void Done(void *context, SCSI_REQUEST_BLOCK *)
{
    static_cast<Slot *>(context)->done = true;
}

void Fill(Slot &s, bool write, std::uint32_t lba, std::uint16_t blocks)
{
    s.srb = {};
    s.srb.Length = sizeof(s.srb);
    s.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    s.srb.CdbLength = 10;
    s.srb.Cdb[0] = write ? 0x2A : 0x28;
    s.srb.Cdb[2] = static_cast<UCHAR>(lba >> 24);
    s.srb.Cdb[3] = static_cast<UCHAR>(lba >> 16);
    s.srb.Cdb[4] = static_cast<UCHAR>(lba >> 8);
    s.srb.Cdb[5] = static_cast<UCHAR>(lba);
    s.srb.Cdb[8] = static_cast<UCHAR>(blocks);
    s.srb.Cdb[7] = static_cast<UCHAR>(blocks >> 8);
    s.srb.SrbFlags = (write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN) | SRB_FLAGS_ADAPTER_CACHE_ENABLE;
    s.srb.DataBuffer = s.data.data();
    s.srb.DataTransferLength = blocks * 512u;
    s.srb.SenseInfoBuffer = s.sense;
    s.srb.SenseInfoBufferLength = sizeof s.sense;
    s.srb.TimeOutValue = 30;
    s.done = false;
}

// args: 0 = deterministic, 1 = real time; queue depth; blocks per request;
// 1 = writes.
void BM_DriverIo(benchmark::State &state)
{
    const bool real_time = state.range(0) != 0;
    const std::size_t depth = static_cast<std::size_t>(state.range(1));
    const auto blocks = static_cast<std::uint16_t>(state.range(2));
    const bool write = state.range(3) != 0;

    char pattern[] = "/tmp/jex-driver-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    adapter::AdapterConfig config;
    adapter::PortConfig port;
    adapter::DeviceConfig disk;
    disk.name = "d0";
    disk.image = dir + "/d0.img";
    disk.blocks = 65536;
    port.devices.push_back(disk);
    config.ports.push_back(port);
    config.async_io = real_time;
    adapter::Adapter model(config);
    if (!model.Open().empty()) {
        state.SkipWithError("adapter model did not open");
        return;
    }
    scsiport::MachineConfig machine_config;
    machine_config.mode = real_time ? scsiport::TimeMode::RealTime : scsiport::TimeMode::Deterministic;
    machine_config.functions.push_back({.device = 1, .hardware = &model});
    auto machine = std::make_unique<scsiport::Machine>(machine_config);
    JexI2oResetGlobals();
    machine->LoadMiniport(DriverEntry);

    std::vector<Slot> slots(depth);
    for (Slot &s : slots) {
        s.data.assign(blocks * 512u, 0x3C);
    }
    std::uint32_t lba = 0;
    std::uint64_t requests = 0;
    for (auto _ : state) {
        for (Slot &s : slots) {
            Fill(s, write, lba, blocks);
            lba = (lba + blocks) % (65536 - blocks);
            machine->Submit(0, &s.srb, Done, &s);
        }
        machine->Drain();
        for (Slot &s : slots) {
            if (!s.done || s.srb.SrbStatus != SRB_STATUS_SUCCESS) {
                state.SkipWithError("a request failed");
                break;
            }
        }
        requests += depth;
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(requests) * blocks * 512);
    machine->Shutdown();
    machine.reset();
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_DriverIo)
    ->ArgNames({"realtime", "depth", "blocks", "write"})
    ->Args({0, 1, 8, 0})
    ->Args({0, 32, 8, 0})
    ->Args({0, 32, 8, 1})
    ->Args({1, 1, 8, 0})
    ->Args({1, 32, 8, 0})
    ->Args({1, 32, 128, 1})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
