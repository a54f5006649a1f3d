// SZDD expansion throughput, memory to memory, on 16 MB of text-like,
// executable-like and incompressible contents: our expansion against
// libmspack's SZDD decompressor on the same compressed bytes in the same
// run, beside memcpy of the same size. Bytes per second count expanded
// bytes. Goal: our expansion at least 5 times libmspack's on each input.
//
// Each benchmark checks its output against the original once, so a fast
// wrong expansion cannot pass for a fast right one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/win32/lz32/lzss_expand.h"
#include "platform/win32/lz32/szdd_compress.h"
#include "tests/support/sample_bytes.h"

#ifdef JEX_HAVE_LIBMSPACK
#include <mspack.h>
#endif

namespace {

constexpr std::size_t kSize = 16u << 20;

enum Kind { kText = 0, kExecutable = 1, kNoise = 2 };

struct Input {
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> packed;
};

const Input &GetInput(int kind)
{
    static std::map<int, Input> inputs;
    auto it = inputs.find(kind);
    if (it == inputs.end()) {
        Input in;
        switch (kind) {
        case kText: in.original = jex::test::SampleText(kSize); break;
        case kExecutable: in.original = jex::test::SampleExecutable(kSize); break;
        default: in.original = jex::test::SampleNoise(kSize); break;
        }
        win32::lz::SzddCompress(in.original.data(), in.original.size(), 'X', in.packed);
        it = inputs.emplace(kind, std::move(in)).first;
    }
    return it->second;
}

const char *KindName(int kind)
{
    static const char *const names[] = {"text", "executable", "incompressible"};
    return names[kind];
}

void BM_OurExpand(benchmark::State &state)
{
    const Input &in = GetInput(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> out(kSize + win32::lz::kExpandSlack);
    std::size_t expanded = 0;
    for (auto _ : state) {
        win32::lz::ExpandStatus status =
            win32::lz::SzddExpandInto(in.packed.data(), in.packed.size(), out.data(), out.size(), expanded);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    if (expanded != kSize || std::memcmp(out.data(), in.original.data(), kSize) != 0) {
        state.SkipWithError("expansion differs from the original");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
    state.SetLabel(std::string(KindName(static_cast<int>(state.range(0)))) + ", ratio " +
                   std::to_string(100 * in.packed.size() / kSize) + "%");
}

#ifdef JEX_HAVE_LIBMSPACK
// Memory files for libmspack: the "file name" passed to it is the address
// of one of these.
struct MemFile {
    std::uint8_t *data;
    std::size_t size;
    std::size_t capacity;
    std::size_t pos;
};

mspack_file *MemOpen(mspack_system *, const char *name, int)
{
    auto *f = reinterpret_cast<MemFile *>(const_cast<char *>(name));
    f->pos = 0;
    return reinterpret_cast<mspack_file *>(f);
}

void MemClose(mspack_file *) {}

int MemRead(mspack_file *file, void *buffer, int bytes)
{
    auto *f = reinterpret_cast<MemFile *>(file);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), f->size - f->pos);
    std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return static_cast<int>(n);
}

int MemWrite(mspack_file *file, void *buffer, int bytes)
{
    auto *f = reinterpret_cast<MemFile *>(file);
    if (f->pos + static_cast<std::size_t>(bytes) > f->capacity) {
        return -1;
    }
    std::memcpy(f->data + f->pos, buffer, static_cast<std::size_t>(bytes));
    f->pos += static_cast<std::size_t>(bytes);
    f->size = std::max(f->size, f->pos);
    return bytes;
}

int MemSeek(mspack_file *file, off_t offset, int mode)
{
    auto *f = reinterpret_cast<MemFile *>(file);
    off_t base = mode == MSPACK_SYS_SEEK_START ? 0
                 : mode == MSPACK_SYS_SEEK_CUR ? static_cast<off_t>(f->pos)
                                               : static_cast<off_t>(f->size);
    off_t target = base + offset;
    if (target < 0 || static_cast<std::size_t>(target) > f->size) {
        return -1;
    }
    f->pos = static_cast<std::size_t>(target);
    return 0;
}

off_t MemTell(mspack_file *file)
{
    return static_cast<off_t>(reinterpret_cast<MemFile *>(file)->pos);
}

void MemMessage(mspack_file *, const char *, ...) {}

void *MemAlloc(mspack_system *, size_t bytes)
{
    return std::malloc(bytes);
}

void MemFree(void *p)
{
    std::free(p);
}

void MemCopy(void *src, void *dst, size_t bytes)
{
    std::memcpy(dst, src, bytes);
}

mspack_system gMemSystem = {MemOpen,  MemClose, MemRead, MemWrite, MemSeek, MemTell,
                            MemMessage, MemAlloc, MemFree, MemCopy, nullptr};

void BM_LibmspackExpand(benchmark::State &state)
{
    const Input &in = GetInput(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> packed = in.packed;
    std::vector<std::uint8_t> out(kSize);
    MemFile src{packed.data(), packed.size(), packed.size(), 0};
    MemFile dst{out.data(), 0, out.size(), 0};
    msszdd_decompressor *d = mspack_create_szdd_decompressor(&gMemSystem);
    int result = MSPACK_ERR_OK;
    for (auto _ : state) {
        dst.size = 0;
        result = d->decompress(d, reinterpret_cast<const char *>(&src), reinterpret_cast<const char *>(&dst));
        benchmark::ClobberMemory();
    }
    mspack_destroy_szdd_decompressor(d);
    if (result != MSPACK_ERR_OK || dst.size != kSize || std::memcmp(out.data(), in.original.data(), kSize) != 0) {
        state.SkipWithError("libmspack's expansion differs from the original");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
    state.SetLabel(KindName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LibmspackExpand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif

void BM_Memcpy(benchmark::State &state)
{
    std::vector<std::uint8_t> from = jex::test::SampleNoise(kSize);
    std::vector<std::uint8_t> to(kSize);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}

}  // namespace

BENCHMARK(BM_OurExpand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
