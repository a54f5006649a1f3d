// The shared image, the programs' main, and DirectPread4K, the direct read of the image with
// pread from one thread (as io_uring reads page-cache hits, inline on
// submit) and from two, registered into every adapter benchmark program so
// that each compares against it in the same run.
#include "bench/adapter/bench_image.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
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

// The programs' main: the benchmarks, then the image goes.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    adapter::bench::RemoveImage();
    return 0;
}
