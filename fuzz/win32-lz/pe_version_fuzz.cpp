// Version resources of arbitrary files: the PE reader and the block walk
// must refuse or read, never read out of bounds; what they read must be
// consistent with itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/win32-lz/fuzz_file.h"
#include "platform/win32/version/pe_resource.h"
#include "platform/win32/version/version_block.h"
#include "platform/win32/version/winver.h"

namespace {

const std::string &TempPath()
{
    static const std::string path = jex::fuzz::MakeScratchFile("/tmp/jex-fuzz-pe-XXXXXX");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    win32::pe::MemorySource source(data, size);
    std::vector<std::uint8_t> resource;
    win32::pe::PeStatus status = win32::pe::ReadResource(source, win32::pe::RT_VERSION_ID, resource);
    if (status == win32::pe::PeStatus::Ok && resource.empty()) {
        std::abort();
    }

    if (!jex::fuzz::WriteScratchFile(TempPath(), data, size)) {
        return 0;
    }
    DWORD infoSize = GetFileVersionInfoSizeA(TempPath().c_str(), nullptr);
    if (infoSize == 0) {
        return 0;
    }
    // The file API found what the memory reader found.
    if (status != win32::pe::PeStatus::Ok) {
        std::abort();
    }
    std::vector<std::uint8_t> block(infoSize);
    if (!GetFileVersionInfoA(TempPath().c_str(), 0, infoSize, block.data())) {
        std::abort();
    }
    // Also the resource itself as the block, as a fuzzer-shaped tree.
    for (const char *path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904E4\\FileVersion",
                             "\\StringFileInfo", "\\\\x\\", "\\StringFileInfo\\040904E4\\CompanyName"}) {
        void *value = nullptr;
        UINT length = 0;
        if (VerQueryValueA(block.data(), path, &value, &length)) {
            const auto *p = static_cast<const std::uint8_t *>(value);
            if (p < block.data() || p + length > block.data() + block.size()) {
                std::abort();
            }
        }
    }
    return 0;
}
