// The shared image, the programs' main, DirectPread4K, the direct read of
// the image with pread from one thread (as io_uring reads page-cache hits,
// inline on submit) and from two, and ThreadHandOff, the cost of passing
// work between two threads, registered into every adapter benchmark
// program so that each compares against them in the same run.
#include "bench/adapter/bench_image.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace adapter::bench {

namespace {

std::string MakeImage()
{
    std::string path =
        std::string(P_tmpdir) + "/jex_adapter_bench_" + std::to_string(::getpid()) + ".img";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>(i * 31);
    for (std::uint64_t at = 0; at < kImageBlocks * 512; at += chunk.size())
        if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) < 0)
            std::abort();
    ::close(fd);
    return path;
}

std::string g_image;  // made on first use, removed at the program's end

void DirectPread4K(benchmark::State &state)
{
    int fd = ::open(Image().c_str(), O_RDONLY);
    std::vector<std::uint8_t> buffer(4096);
    std::uint64_t seed = 3 + static_cast<std::uint64_t>(state.thread_index());
    std::uint64_t n = 0;
    for (auto _ : state) {
        off_t at = static_cast<off_t>(RandomLba(seed, n++)) * 512;
        if (::pread(fd, buffer.data(), 4096, at) != 4096) {
            state.SkipWithError("pread failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(DirectPread4K)->Threads(1)->Threads(2)->UseRealTime();

// Two threads pass a counter back and forth through one cache line: what a
// hand-off between two processors costs in this run. The stack hands each
// request between its threads several times (submission, firmware,
// interrupt, completion) where the direct read stays on one thread, and on
// a virtual machine that cost depends on where the host has put the
// processors, which can change from run to run: read the rates at 32 in
// flight beside it.
void ThreadHandOff(benchmark::State &state)
{
    static std::atomic<std::uint64_t> ball{0};
    const bool first = state.thread_index() == 0;
    if (first)
        ball.store(0);  // before the start, which both threads wait for
    std::uint64_t mine = first ? 0 : 1;
    for (auto _ : state) {
        for (unsigned looked = 1; ball.load(std::memory_order_acquire) != mine; ++looked) {
            if (looked % 1024 == 0)
                std::this_thread::yield();  // the other may share this processor
        }
        ball.store(mine + 1, std::memory_order_release);
        mine += 2;
    }
    if (first)
        state.SetItemsProcessed(state.iterations());  // round trips
}
BENCHMARK(ThreadHandOff)->Threads(2)->UseRealTime();

}  // namespace

const std::string &Image()
{
    if (g_image.empty())
        g_image = MakeImage();
    return g_image;
}

void RemoveImage()
{
    if (!g_image.empty())
        ::unlink(g_image.c_str());
}

std::uint32_t RandomLba(std::uint64_t seed, std::uint64_t n)
{
    // splitmix64 of (seed, n): cheap, stateless, and the same on every thread.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + n;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return static_cast<std::uint32_t>(x % (kImageBlocks - 8));
}

}  // namespace adapter::bench

namespace {

constexpr const char *kDirect = "DirectPread4K/real_time/threads:1";
constexpr const char *kHandOff = "ThreadHandOff/real_time/threads:2";

// Shows the runs as the console reporter does and keeps the rate of each,
// so that the program can end with how each rate at 32 requests in flight
// compares with the direct read of the same run: the median of each over
// its repetitions (--benchmark_repetitions, best with
// --benchmark_enable_random_interleaving=true on a machine whose speed
// drifts).
class RateReporter : public benchmark::ConsoleReporter {
public:
    explicit RateReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                rates_[run.benchmark_name()].push_back(rate->second.value);
        }
    }

    void PrintSummary() const
    {
        auto hand_off = rates_.find(kHandOff);
        if (hand_off != rates_.end()) {
            const auto [low, high] = std::minmax_element(hand_off->second.begin(), hand_off->second.end());
            if (*low > 0)
                std::printf("%s: %.0f ns a round trip (median of %zu runs; %.0f to %.0f)\n", kHandOff,
                            1e9 / Median(hand_off->second), hand_off->second.size(), 1e9 / *high,
                            1e9 / *low);
        }
        auto direct = rates_.find(kDirect);
        if (direct == rates_.end())
            return;
        const double base = Median(direct->second);
        for (const auto &[name, rates] : rates_) {
            if (name.find("/32/") == std::string::npos || base <= 0)
                continue;
            std::printf("%s against %s: %.2f (medians of %zu and %zu runs)\n", name.c_str(), kDirect,
                        Median(rates) / base, rates.size(), direct->second.size());
        }
    }

private:
    static double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> rates_;
};

// Only the console form gets the closing ratios; another format asked for
// on the command line is left to the library.
bool ConsoleFormat(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_format=", 0) == 0 && arg != "--benchmark_format=console")
            return false;
    }
    return true;
}

}  // namespace

// The programs' main: the benchmarks, the closing summary, then the image goes.
int main(int argc, char **argv)
{
    const bool console = ConsoleFormat(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (console) {
        RateReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                      : benchmark::ConsoleReporter::OO_None);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.PrintSummary();
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    adapter::bench::RemoveImage();
    return 0;
}
