// The adapter BIOS image in the option-ROM area (0xC8000 to 0xF0000): the
// ROM header, the "I2O\0JEX\0" marker, " v" and six version characters, and
// the list of adapter memory windows the BIOS found, ended by a 0 — at
// offset 0x1B0 for an older BIOS, 8 bytes after a "JEX\0" marker that
// follows the version for a newer one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/adapter/config.h"

namespace adapter {

// Offsets of the image's fields.
inline constexpr std::uint32_t kRomMarkerOffset = 0x40;
inline constexpr std::uint32_t kRomVersionOffset = 0x48;  // " v" then six characters
inline constexpr std::uint32_t kRomNewerMarkerOffset = 0x60;
inline constexpr std::uint32_t kRomOlderListOffset = 0x1B0;

// Builds the image; `own_windows` is listed when the description lists no
// addresses of its own. At most 16 addresses are written.
std::vector<std::uint8_t> BuildOptionRom(const RomConfig &rom,
                                         const std::vector<std::uint32_t> &own_windows);

}  // namespace adapter
