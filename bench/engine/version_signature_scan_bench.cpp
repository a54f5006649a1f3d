// The version signature scan of a 64 MB file (in the page cache) whose
// record lies at its end, beside a plain read of the same file in the same
// chunks: the scan should cost little more than the read it rides on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/version_signature.h"
#include "platform/win32/kernel32/io.h"
#include "setup/engine/version_signature_scan.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;

// The file, made once per run and removed at exit: pseudo-random bytes (each
// byte value about equally often, so 'j' candidates occur every 256 bytes)
// and the record in the last 81 bytes.
class BenchFileHolder {
public:
    BenchFileHolder()
    {
        char name[] = "/tmp/jex-scan-bench-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) {
            std::perror("mkstemp");
            std::exit(1);
        }
        path_ = name;
        std::vector<std::uint8_t> bytes(kFileSize);
        std::uint64_t s = 0x9E3779B97F4A7C15ull;
        for (std::uint8_t &b : bytes) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            b = static_cast<std::uint8_t>(s);
        }
        // The random bytes may hold a magic by chance; make sure they do not.
        for (std::size_t i = 0; i + 6 < kFileSize; ++i) {
            if (bytes[i] == 'j' && std::memcmp(&bytes[i], "jExSiG", 6) == 0) {
                bytes[i] = 'J';
            }
        }
        std::memcpy(bytes.data() + kFileSize - VERSION_SIGNATURE_SIZE, &GlobalDriverSignature,
                    VERSION_SIGNATURE_SIZE);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::perror("write");
            std::exit(1);
        }
        ::close(fd);
    }
    ~BenchFileHolder() { ::unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

const std::string &BenchFile()
{
    static BenchFileHolder holder;
    return holder.path();
}

void BM_PlainRead(benchmark::State &state)
{
    const std::string &path = BenchFile();
    std::vector<std::uint8_t> buffer(65000);
    for (auto _ : state) {
        int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
        std::size_t total = 0;
        int got;
        while ((got = _read(fd, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
            total += static_cast<std::size_t>(got);
        }
        _close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
}

void BM_ReadVersionSignature(benchmark::State &state)
{
    const std::string &path = BenchFile();
    std::uint8_t record[VERSION_SIGNATURE_SIZE];
    for (auto _ : state) {
        if (!ReadVersionSignature(path.c_str(), record)) {
            state.SkipWithError("record not found");
            break;
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileSize);
}

}  // namespace

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVersionSignature)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
