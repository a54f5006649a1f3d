// The SZDD format of the classic compress tool, the format of the ".??_"
// files on a distribution medium:
//
//   offset  size  content
//   0       8     magic "SZDD" 88 F0 27 33
//   8       1     compression mode, 'A' (the only one there is)
//   9       1     the last character of the original file name, or 0
//   10      4     size of the expanded file, little-endian
//   14      ...   LZSS stream
//
// The stream is groups of a control byte and up to eight items. The bits
// of the control byte, lowest first, tell each item: 1 a literal byte, 0 a
// match of two bytes b1 b2 naming a position in a 4096-byte window,
// b1 | (b2 & 0xF0) << 4, and a length, (b2 & 0x0F) + 3, of 3 to 18 bytes.
// The window starts filled with spaces and the first byte expanded goes to
// position 4096 - 16; every byte expanded, literal or copied, is also
// written to the window at the next position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win32::lz {

inline constexpr std::uint8_t kSzddMagic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
inline constexpr std::size_t kSzddMagicSize = sizeof(kSzddMagic);
inline constexpr std::size_t kSzddHeaderSize = 14;
inline constexpr std::uint8_t kSzddModeA = 'A';

inline constexpr unsigned kWindowSize = 4096;
inline constexpr unsigned kWindowMask = kWindowSize - 1;
inline constexpr unsigned kWindowStart = kWindowSize - 16;
inline constexpr std::uint8_t kWindowFill = ' ';
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 18;

// Most input one group takes: the control byte and eight matches.
inline constexpr unsigned kMaxGroupInput = 1 + 8 * 2;
// Most output one group gives.
inline constexpr unsigned kMaxGroupOutput = 8 * kMaxMatch;

// What a header says, once its magic has been recognised.
struct SzddHeader {
    std::uint8_t mode;          // 'A' for the one known algorithm
    std::uint8_t lastChar;      // last character of the original name, or 0
    std::uint32_t expandedSize; // bytes the stream expands to
};

// How the first bytes of a file read.
enum class HeaderKind {
    Plain,      // not SZDD: fewer than 8 bytes, or another magic
    Truncated,  // the magic, but the header ends early
    Szdd,       // a whole header (its mode may still be unknown)
};

// Classifies the first `size` bytes of a file and, for Szdd, fills `header`.
HeaderKind ParseSzddHeader(const std::uint8_t *bytes, std::size_t size, SzddHeader &header);

// Writes the 14-byte header for a stream in mode 'A'.
void WriteSzddHeader(std::uint8_t *out, std::uint8_t lastChar, std::uint32_t expandedSize);

}  // namespace win32::lz
