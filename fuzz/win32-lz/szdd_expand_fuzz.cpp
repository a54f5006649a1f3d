// SZDD expansion of arbitrary bytes, two ways that must agree: memory to
// memory, and through the LZ32 handles reading a file in chunks. Also
// compresses the input and checks that it expands back exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/win32-lz/fuzz_file.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/lz32/lzss_expand.h"
#include "platform/win32/lz32/szdd_compress.h"

namespace {

constexpr std::size_t kMaxExpanded = 1u << 22;

const std::string &TempPath()
{
    static const std::string path = jex::fuzz::MakeScratchFile("/tmp/jex-fuzz-szdd-XXXXXX");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> memory;
    win32::lz::ExpandStatus status = win32::lz::SzddExpand(data, size, memory, kMaxExpanded);
    if (status == win32::lz::ExpandStatus::TooLarge) {
        return 0;  // a header claiming more than we expand here
    }

    if (!jex::fuzz::WriteScratchFile(TempPath(), data, size)) {
        return 0;
    }
    OFSTRUCT ofs;
    INT h = LZOpenFileA(const_cast<char *>(TempPath().c_str()), &ofs, OF_READ);
    std::vector<std::uint8_t> streamed;
    bool readFailed = h < 0;
    if (h >= 0) {
        char buffer[7919];  // a prime, so reads fall across every boundary
        for (;;) {
            INT n = LZRead(h, buffer, sizeof(buffer));
            if (n < 0) {
                readFailed = true;
                break;
            }
            if (n == 0) {
                break;
            }
            streamed.insert(streamed.end(), buffer, buffer + n);
        }
        LZClose(h);
    }
    switch (status) {
    case win32::lz::ExpandStatus::Ok:
        if (readFailed || streamed != memory) {
            std::abort();
        }
        break;
    case win32::lz::ExpandStatus::NotSzdd:
        // A plain file reads back unchanged.
        if (readFailed || streamed != std::vector<std::uint8_t>(data, data + size)) {
            std::abort();
        }
        break;
    default:
        if (!readFailed) {
            std::abort();
        }
        break;
    }

    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> back;
    if (!win32::lz::SzddCompress(data, size, 'Z', packed) ||
        win32::lz::SzddExpand(packed.data(), packed.size(), back, size) != win32::lz::ExpandStatus::Ok ||
        back != std::vector<std::uint8_t>(data, data + size)) {
        std::abort();
    }
    return 0;
}
