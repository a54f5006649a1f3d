// Little-endian reading and writing of the fields of file formats (PE
// headers, resource directories, version blocks), byte by byte, whatever
// the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace win32::le {

inline std::uint16_t Get16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Get32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void Set16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Set32(std::uint8_t *p, std::uint32_t v)
{
    Set16(p, v);
    Set16(p + 2, v >> 16);
}

inline void Set64(std::uint8_t *p, std::uint64_t v)
{
    Set32(p, static_cast<std::uint32_t>(v));
    Set32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Appending to a growing byte buffer.
inline void Put16(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    Put16(out, v);
    Put16(out, v >> 16);
}

// Pads with zeros to a multiple of `alignment` (a power of two).
inline void PadTo(std::vector<std::uint8_t> &out, std::size_t alignment)
{
    while (out.size() % alignment != 0) {
        out.push_back(0);
    }
}

}  // namespace win32::le
