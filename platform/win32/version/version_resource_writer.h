// Builds the bytes of a version resource (see version_block.h): the root
// with its VS_FIXEDFILEINFO, a StringFileInfo table of texts and the
// VarFileInfo translation, as resource compilers lay them out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/version/winver.h"

namespace win32::version {

// A four-part version a.b.c.d as the two 32-bit halves Windows stores.
constexpr std::uint64_t MakeVersion(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return std::uint64_t{(a & 0xFFFF)} << 48 | std::uint64_t{(b & 0xFFFF)} << 32 |
           std::uint64_t{(c & 0xFFFF)} << 16 | (d & 0xFFFF);
}

struct VersionInfo {
    std::uint64_t fileVersion = 0;     // dwFileVersionMS << 32 | dwFileVersionLS
    std::uint64_t productVersion = 0;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOS = VOS_NT_WINDOWS32;
    std::uint32_t fileType = VFT_DLL;
    std::uint32_t fileSubtype = 0;
    std::uint16_t language = 0x0409;   // U.S. English
    std::uint16_t codePage = 1252;     // Windows Latin-1
    // Texts of the string table, in order ("CompanyName", "FileVersion", ...);
    // ASCII or Latin-1.
    std::vector<std::pair<std::string, std::string>> strings;
};

std::vector<std::uint8_t> BuildVersionResource(const VersionInfo &info);

}  // namespace win32::version
