// Cost of the adapter model's firmware per 4 KiB read.
//
//  - FirmwareRead4K: deterministic mode, virtual clock, the firmware's own
//    cost per message (take, dispatch, disk read, DMA, reply), with the
//    allocations per message counted.
//  - RealTimeRandomRead4K: real-time mode, 1, 4 and 32 requests in flight,
//    the firmware on its own thread and disk I/O on the worker threads,
//    against
//  - DirectPread4K (bench_image.cpp): the same image read directly with
//    pread, from one thread and from as many threads as the firmware has
//    I/O workers, in the same run (page cache).
//
// The measurement through the port driver stand-in is port_bench.cpp; here
// the host side is the small register host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include "bench/adapter/bench_image.h"
#include "platform/adapter/adapter.h"
#include "platform/adapter/register_host.h"

namespace {

using adapter::bench::AllocationCount;
using adapter::bench::kImageBlocks;
using adapter::bench::RandomLba;

constexpr std::uint32_t kInFlight = 32;
constexpr std::uint32_t kIoThreads = 2;

adapter::AdapterConfig Config(bool async)
{
    adapter::AdapterConfig c;
    c.frame_count = 128;
    c.async_io = async;
    c.io_threads = kIoThreads;
    c.disk_latency_ns = 0;
    c.message_latency_ns = 0;
    adapter::PortConfig port;
    adapter::DeviceConfig d;
    d.name = "disk0";
    d.image = adapter::bench::Image();
    port.devices.push_back(d);
    c.ports.push_back(port);
    return c;
}

// Builds the READ(10) of 8 blocks at `lba` into `buffer`, context `context`.
void PostRead(adapter::RegisterHost &host, std::uint16_t tid, std::uint32_t lba,
              std::uint64_t buffer, std::uint32_t context)
{
    std::uint32_t mfa = host.TakeFrame();
    if (mfa == 0xFFFFFFFF)
        std::abort();
    std::uint32_t words[14] = {0x000E00C1,
                               0xFF001000u | tid,
                               0,
                               context,
                               0x001B0081,
                               tid,
                               0x60A0000A,
                               0x28u | ((lba >> 24) << 16) | (((lba >> 16) & 0xFF) << 24),
                               ((lba >> 8) & 0xFF) | ((lba & 0xFF) << 8),
                               0x08,
                               0,
                               4096,
                               0xD0000000 | 4096,
                               static_cast<std::uint32_t>(buffer)};
    for (std::uint32_t i = 0; i < 14; ++i)
        host.adapter->Write32(0, mfa + 4 * i, words[i]);
    host.SetReg(0x40, mfa);
}

void FirmwareRead4K(benchmark::State &state)
{
    adapter::RegisterHost host;  // outlives the adapter
    adapter::Adapter a(Config(false));
    if (!a.Open().empty())
        return state.SkipWithError("adapter did not open");
    host.adapter = &a;
    a.Attach(&host);
    if (!host.BringUp(64).empty())
        return state.SkipWithError("bring-up failed");
    std::uint16_t tid = a.DeviceTid("disk0");
    std::uint64_t buffer = host.Alloc(4096, 4096);
    std::uint64_t n = 0;
    std::uint64_t messages = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        PostRead(host, tid, RandomLba(1, n++), buffer, 1);
        std::uint64_t before = AllocationCount();
        host.now += 1000;
        a.RunDue(host.now);
        allocations += AllocationCount() - before;
        std::uint32_t reply = host.Reg(0x44);
        if (reply == 0xFFFFFFFF || host.ReplyWord(reply, 4) != 0)
            return state.SkipWithError("read failed");
        host.GiveBack(reply);
        ++messages;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["allocs_per_msg"] = messages ? static_cast<double>(allocations) / messages : 0;
}
BENCHMARK(FirmwareRead4K);

void RealTimeRandomRead4K(benchmark::State &state)
{
    const std::uint32_t in_flight = static_cast<std::uint32_t>(state.range(0));
    adapter::RegisterHost host;  // outlives the adapter's disk workers
    adapter::Adapter a(Config(true));
    if (!a.Open().empty())
        return state.SkipWithError("adapter did not open");
    host.adapter = &a;
    a.Attach(&host);
    if (!host.BringUp(64).empty())
        return state.SkipWithError("bring-up failed");
    host.StartFirmwareThread();
    std::uint16_t tid = a.DeviceTid("disk0");
    std::uint64_t buffers = host.Alloc(in_flight * 4096, 4096);
    std::uint64_t n = 0;
    auto lba = [&] { return RandomLba(2, n++); };
    for (std::uint32_t i = 0; i < in_flight; ++i)
        PostRead(host, tid, lba(), buffers + 4096 * i, i);
    std::uint64_t done = 0;
    std::uint64_t allocations_before = AllocationCount();
    std::uint64_t busy_before = host.firmware_busy_ns.load();
    std::uint64_t started = host.Now();
    for (auto _ : state) {
        // One completed request per iteration; its slot gets a new read.
        std::uint32_t reply;
        while (!a.InterruptAsserted() || (reply = host.Reg(0x44)) == 0xFFFFFFFF) {
        }
        std::uint32_t i = host.ReplyWord(reply, 3);
        if (host.ReplyWord(reply, 4) != 0 || i >= in_flight) {
            host.StopFirmwareThread();
            return state.SkipWithError("read failed");
        }
        host.GiveBack(reply);
        PostRead(host, tid, lba(), buffers + 4096 * i, i);
        ++done;
    }
    std::uint64_t allocations = AllocationCount() - allocations_before;
    double busy = static_cast<double>(host.firmware_busy_ns.load() - busy_before) /
                  static_cast<double>(std::max<std::uint64_t>(host.Now() - started, 1));
    // Drain what is still in flight before the adapter goes away.
    for (std::uint32_t left = in_flight; left > 0;) {
        std::uint32_t reply = host.Reg(0x44);
        if (reply != 0xFFFFFFFF) {
            host.GiveBack(reply);
            --left;
        }
    }
    host.StopFirmwareThread();
    state.SetItemsProcessed(static_cast<std::int64_t>(done));
    state.SetBytesProcessed(static_cast<std::int64_t>(done * 4096));
    state.counters["allocs_per_msg"] = done ? static_cast<double>(allocations) / done : 0;
    state.counters["firmware_busy"] =
        busy;  // share of the time the firmware thread spent in RunDue
}
BENCHMARK(RealTimeRandomRead4K)->Arg(1)->Arg(4)->Arg(kInFlight)->UseRealTime();

}  // namespace
