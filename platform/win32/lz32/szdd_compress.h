// Our SZDD compressor: the format of the classic compress tool (see
// szdd_format.h), used to build distribution media. Its files expand with
// every SZDD expander: matches only ever name bytes of the file itself (never
// the window's initial spaces) and reach back at most 4095 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win32::lz {

// Largest file the format can describe (its size field has 32 bits).
inline constexpr std::size_t kSzddMaxExpandedSize = 0xFFFFFFFFu;

// Compresses `size` bytes into a whole SZDD file: header and stream.
// `lastChar` is the last character of the original name, which the
// compressed name (such as MSVCRT.DL_) no longer shows; 0 when unknown.
// Returns false, leaving `out` empty, for input larger than the format holds.
bool SzddCompress(const std::uint8_t *data, std::size_t size, std::uint8_t lastChar,
                  std::vector<std::uint8_t> &out);

// The name a compressed copy of `name` takes on a medium: its last character
// replaced by an underscore ("MSVCRT.DLL" gives "MSVCRT.DL_"); a name with
// no extension gets "._" (as "README" gives "README._").
std::string CompressedName(const std::string &name);

}  // namespace win32::lz
