#include "platform/win32/version/version_resource_writer.h"

#include <cstdio>

#include "platform/win32/version/le_bytes.h"

namespace win32::version {
namespace {

// Opens a block: writes its header with the length left open, and its key.
// Returns where the block starts, for CloseBlock.
std::size_t OpenBlock(std::vector<std::uint8_t> &out, const std::string &key,
                      std::uint16_t valueLength, bool text)
{
    le::PadTo(out, 4);
    std::size_t start = out.size();
    le::Put16(out, 0);
    le::Put16(out, valueLength);
    le::Put16(out, text ? 1 : 0);
    for (unsigned char c : key) {
        le::Put16(out, c);
    }
    le::Put16(out, 0);
    le::PadTo(out, 4);
    return start;
}

void CloseBlock(std::vector<std::uint8_t> &out, std::size_t start)
{
    le::Set16(out.data() + start, static_cast<std::uint32_t>(out.size() - start));
}

void PutText(std::vector<std::uint8_t> &out, const std::string &text)
{
    for (unsigned char c : text) {
        le::Put16(out, c);
    }
    le::Put16(out, 0);
}

}  // namespace

std::vector<std::uint8_t> BuildVersionResource(const VersionInfo &info)
{
    std::vector<std::uint8_t> out;
    std::size_t root = OpenBlock(out, "VS_VERSION_INFO", sizeof(VS_FIXEDFILEINFO), false);
    const std::uint32_t fixed[13] = {
        VS_FFI_SIGNATURE,
        VS_FFI_STRUCVERSION,
        static_cast<std::uint32_t>(info.fileVersion >> 32),
        static_cast<std::uint32_t>(info.fileVersion),
        static_cast<std::uint32_t>(info.productVersion >> 32),
        static_cast<std::uint32_t>(info.productVersion),
        VS_FFI_FILEFLAGSMASK,
        info.fileFlags,
        info.fileOS,
        info.fileType,
        info.fileSubtype,
        0,
        0,
    };
    for (std::uint32_t v : fixed) {
        le::Put32(out, v);
    }

    std::size_t stringInfo = OpenBlock(out, "StringFileInfo", 0, true);
    char tableName[9];
    std::snprintf(tableName, sizeof(tableName), "%04X%04X", info.language, info.codePage);
    std::size_t table = OpenBlock(out, tableName, 0, true);
    for (const auto &[key, value] : info.strings) {
        std::size_t s = OpenBlock(out, key, static_cast<std::uint16_t>(value.size() + 1), true);
        PutText(out, value);
        CloseBlock(out, s);
    }
    CloseBlock(out, table);
    CloseBlock(out, stringInfo);

    std::size_t varInfo = OpenBlock(out, "VarFileInfo", 0, true);
    std::size_t translation = OpenBlock(out, "Translation", 4, false);
    le::Put16(out, info.language);
    le::Put16(out, info.codePage);
    CloseBlock(out, translation);
    CloseBlock(out, varInfo);
    CloseBlock(out, root);
    return out;
}

}  // namespace win32::version
