#include "platform/win32/lz32/szdd_format.h"

#include <cstring>

namespace win32::lz {

HeaderKind ParseSzddHeader(const std::uint8_t *bytes, std::size_t size, SzddHeader &header)
{
    if (size < kSzddMagicSize || std::memcmp(bytes, kSzddMagic, kSzddMagicSize) != 0) {
        return HeaderKind::Plain;
    }
    if (size < kSzddHeaderSize) {
        return HeaderKind::Truncated;
    }
    header.mode = bytes[8];
    header.lastChar = bytes[9];
    header.expandedSize = static_cast<std::uint32_t>(bytes[10]) |
                          static_cast<std::uint32_t>(bytes[11]) << 8 |
                          static_cast<std::uint32_t>(bytes[12]) << 16 |
                          static_cast<std::uint32_t>(bytes[13]) << 24;
    return HeaderKind::Szdd;
}

void WriteSzddHeader(std::uint8_t *out, std::uint8_t lastChar, std::uint32_t expandedSize)
{
    std::memcpy(out, kSzddMagic, kSzddMagicSize);
    out[8] = kSzddModeA;
    out[9] = lastChar;
    out[10] = static_cast<std::uint8_t>(expandedSize);
    out[11] = static_cast<std::uint8_t>(expandedSize >> 8);
    out[12] = static_cast<std::uint8_t>(expandedSize >> 16);
    out[13] = static_cast<std::uint8_t>(expandedSize >> 24);
}

}  // namespace win32::lz
