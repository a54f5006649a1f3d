#include "platform/adapter/option_rom.h"

#include <algorithm>
#include <cstring>

#include "platform/adapter/wire.h"

namespace adapter {

std::vector<std::uint8_t> BuildOptionRom(const RomConfig &rom, const std::vector<std::uint32_t> &own_windows) {
    std::uint32_t length = rom.length ? rom.length : std::max<std::uint32_t>(rom.size_byte * 512u, 2048u);
    std::vector<std::uint8_t> image(length, 0);
    image[0] = 0x55;
    image[1] = 0xAA;
    image[2] = rom.size_byte;
    image[3] = 0xCB;  // the entry point returns at once
    static const std::uint8_t kMarker[8] = {'I', '2', 'O', 0, 'J', 'E', 'X', 0};
    if (rom.marker) std::memcpy(&image[kRomMarkerOffset], kMarker, sizeof kMarker);
    image[kRomVersionOffset] = ' ';
    image[kRomVersionOffset + 1] = 'v';
    for (std::size_t i = 0; i < 6; ++i)
        image[kRomVersionOffset + 2 + i] = i < rom.version.size() ? static_cast<std::uint8_t>(rom.version[i]) : '0';

    const std::vector<std::uint32_t> &list = rom.addresses.empty() ? own_windows : rom.addresses;
    std::uint32_t at = kRomOlderListOffset;
    if (rom.layout == RomConfig::Layout::Newer) {
        static const std::uint8_t kJex[4] = {'J', 'E', 'X', 0};
        std::memcpy(&image[kRomNewerMarkerOffset], kJex, sizeof kJex);
        at = kRomNewerMarkerOffset + 8;
    }
    std::size_t n = std::min<std::size_t>(list.size(), 16);
    for (std::size_t i = 0; i < n && at + 8 <= length; ++i, at += 4) wire::PutLe32(&image[at], list[i]);
    if (at + 4 <= length) wire::PutLe32(&image[at], 0);

    // The checksum byte makes the declared ROM sum to zero.
    std::uint32_t declared = std::min<std::uint32_t>(rom.size_byte * 512u, length);
    if (declared > 0) {
        std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i + 1 < declared; ++i) sum = static_cast<std::uint8_t>(sum + image[i]);
        image[declared - 1] = static_cast<std::uint8_t>(0x100 - sum);
    }
    return image;
}

}  // namespace adapter
