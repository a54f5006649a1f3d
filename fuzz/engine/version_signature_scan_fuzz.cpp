// Scans arbitrary file contents and checks the result against a direct
// search of the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/version_signature.h"
#include "setup/engine/version_signature_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/jex-fuzz-scan-XXXXXX";
        int fd = ::mkstemp(name);
        ::close(fd);
        return std::string(name);
    }();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::uint8_t record[VERSION_SIGNATURE_SIZE];
    std::memset(record, 0xAB, sizeof record);
    bool found = ReadVersionSignature(path.c_str(), record);

    const std::uint8_t *end = data + size;
    const std::uint8_t *hit = std::search(data, end, VERSION_SIGNATURE_MAGIC,
                                          VERSION_SIGNATURE_MAGIC + VERSION_SIGNATURE_MAGIC_SIZE);
    bool expected = hit != end && static_cast<std::size_t>(end - hit) >= VERSION_SIGNATURE_SIZE;
    if (found != expected || (found && std::memcmp(record, hit, VERSION_SIGNATURE_SIZE) != 0)) {
        std::abort();
    }
    return 0;
}
