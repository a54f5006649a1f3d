// The adapter BIOS image in the legacy ROM range, in both layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/adapter/option_rom.h"
#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

std::uint32_t Le32At(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Finds `needle` in the first `limit` bytes from `from`; -1 when absent.
long Find(const std::vector<std::uint8_t> &b, const char *needle, std::size_t n,
          std::size_t from = 0, std::size_t limit = 1024)
{
    for (std::size_t i = from; i + n <= limit && i + n <= b.size(); ++i)
        if (std::memcmp(&b[i], needle, n) == 0)
            return static_cast<long>(i);
    return -1;
}

TEST(OptionRomTest, OlderAndNewerLayoutsPlaceTheListWhereTheBiosKeepsIt)
{
    struct Case {
        const char *name;
        RomConfig::Layout layout;
        const char *version;
    } cases[] = {{"older", RomConfig::Layout::Older, "001.0T"},
                 {"newer", RomConfig::Layout::Newer, "001.0U"}};
    for (const Case &c : cases) {
        RomConfig rom;
        rom.enabled = true;
        rom.layout = c.layout;
        rom.version = c.version;
        rom.addresses = {0xFE000000, 0xFD800000};
        std::vector<std::uint8_t> b = BuildOptionRom(rom, {});
        ASSERT_GE(b.size(), 2048u) << c.name;
        EXPECT_EQ(b[0], 0x55) << c.name;
        EXPECT_EQ(b[1], 0xAA) << c.name;
        EXPECT_EQ(b[2], 16) << c.name;
        long marker = Find(b, "I2O\0JEX\0", 8);
        ASSERT_GE(marker, 0) << c.name;
        long v = Find(b, " v", 2, static_cast<std::size_t>(marker) + 8);
        ASSERT_GE(v, 0) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[v + 2]), 6), c.version) << c.name;
        std::size_t list = kRomOlderListOffset;
        if (c.layout == RomConfig::Layout::Newer) {
            long jex = Find(b, "JEX\0", 4, static_cast<std::size_t>(v) + 8);
            ASSERT_GE(jex, 0) << c.name;
            list = static_cast<std::size_t>(jex) + 8;
        }
        EXPECT_EQ(Le32At(b, list), 0xFE000000u) << c.name;
        EXPECT_EQ(Le32At(b, list + 4), 0xFD800000u) << c.name;
        EXPECT_EQ(Le32At(b, list + 8), 0u) << c.name << ": list ends with 0";
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 16 * 512u; ++i)
            sum = static_cast<std::uint8_t>(sum + b[i]);
        EXPECT_EQ(sum, 0) << c.name << ": checksum";
    }
}

TEST(OptionRomTest, SizeByteZeroAndTheAdaptersOwnWindow)
{
    jex::test::TempDir dir;
    AdapterConfig c = SmallConfig(dir.path());
    c.window_base = 0xFE000000;
    c.rom.enabled = true;
    c.rom.size_byte = 0;
    Adapter a(c);
    ASSERT_EQ(a.Open(), "");
    ASSERT_EQ(a.RangeCount(), 2u);
    scsiport::MemoryRange r = a.Range(1);
    EXPECT_EQ(r.kind, scsiport::MemoryRange::Kind::LegacyRom);
    EXPECT_EQ(r.base, 0xC8000u);
    EXPECT_EQ(r.length, 2048u);
    EXPECT_EQ(a.Read8(1, 0), 0x55);
    EXPECT_EQ(a.Read8(1, 2), 0);
    std::uint32_t list = kRomNewerMarkerOffset + 8;
    EXPECT_EQ(a.Read32(1, list), 0xFE000000u) << "its own window when none are listed";
    EXPECT_EQ(a.Read8(1, 4096), 0xFF) << "outside the ROM";
    a.Write8(1, 0, 0);
    EXPECT_EQ(a.Read8(1, 0), 0x55) << "ROM is read-only";
}

}  // namespace
}  // namespace adapter::test
