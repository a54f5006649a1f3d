// Windows 95/98 discovery: the adapter BIOS scan and its list of windows,
// adapters the BIOS alone reported, and the ISA pass.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver/rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

constexpr std::uint32_t kWindow0 = 0xF0000000;  // where the port driver places the first two BARs
constexpr std::uint32_t kWindow1 = 0xF0400000;

adapter::AdapterConfig WithRom(adapter::AdapterConfig config, const char *version,
                               adapter::RomConfig::Layout layout, std::vector<std::uint32_t> addresses)
{
    config.rom.enabled = true;
    config.rom.version = version;
    config.rom.layout = layout;
    config.rom.addresses = std::move(addresses);
    return config;
}

TEST(BiosScan, OlderAndNewerBiosGiveTheirListAndTheBiosOnlyAdapterIsFound)
{
    struct Case {
        const char *version;
        adapter::RomConfig::Layout layout;
    };
    for (const Case &c : {Case{"001.0T", adapter::RomConfig::Layout::Older},
                          Case{"001.0U", adapter::RomConfig::Layout::Newer},
                          Case{"002.00", adapter::RomConfig::Layout::Newer}}) {
        SCOPED_TRACE(c.version);
        DriverRig rig(OsFlavour::Windows9x);
        rig.Add(WithRom(AdapterWithDisks(rig.Dir(), "pci", 1, 1), c.version, c.layout, {kWindow0, kWindow1}));
        rig.Add(AdapterWithDisks(rig.Dir(), "bios", 1, 1), /*bios_only=*/true);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
        EXPECT_EQ(std::memcmp(GlobalBiosVersion, c.version, 7), 0);
        EXPECT_EQ(GlobalBiosPhysicalAddress, 0xC8000u);
        EXPECT_EQ(GlobalHbaAddressListSetup, 1u);
        ASSERT_EQ(GlobalHbaAddressListCount, 2u);
        EXPECT_EQ(GlobalHbaAddressList[0], 0u) << "claimed";
        EXPECT_EQ(GlobalHbaAddressList[1], 0u) << "claimed";
        ASSERT_EQ(rig.Machine().AdapterCount(), 2u);
        EXPECT_EQ(rig.Extension(0)->PhysicalBase, kWindow0);
        EXPECT_EQ(rig.Extension(1)->PhysicalBase, kWindow1);
        EXPECT_EQ(rig.Extension(1)->AdapterNumber, 1u);
        EXPECT_EQ(rig.Extension(1)->Flags & HBA_ONLINE, HBA_ONLINE);
        // The adapter found in the ISA pass was configured after the final
        // table went out: it has only its configuration table, which carries
        // the count from before it.
        EXPECT_EQ(rig.Trace(1).Count(0xA3), 1u);
        EXPECT_EQ(rig.Model(1).SystemTable()[0], 1);
        EXPECT_EQ(rig.Model(0).SystemTable()[0], 1);
        EXPECT_EQ(GlobalI2oSystemTable[0], 2);
        // A claimed window keeps the length the port driver gave.
        EXPECT_EQ((*rig.Machine().PortConfiguration(1).AccessRanges)[0].RangeLength, 0x400000u);
        EXPECT_EQ(GlobalFlushAfterCommand, 0);
        ExpectNoFindings(rig.Machine());
    }
}

// A ROM of another card whose size byte is 0 sits right before the adapter
// BIOS: the scan steps 2 KB over it and still finds the list.
TEST(BiosScan, AForeignRomOfSizeZeroIsSteppedOver)
{
    DriverRig rig(OsFlavour::Windows9x);
    adapter::AdapterConfig foreign = AdapterWithDisks(rig.Dir(), "foreign", 1, 0);
    foreign.rom.enabled = true;
    foreign.rom.marker = false;
    foreign.rom.size_byte = 0;
    foreign.rom.address = 0xC8000;
    rig.Add(foreign);
    adapter::AdapterConfig ours =
        WithRom(AdapterWithDisks(rig.Dir(), "ours", 1, 0), "001.0U", adapter::RomConfig::Layout::Newer, {kWindow1, kWindow0});
    ours.rom.address = 0xC8800;
    rig.Add(ours);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    EXPECT_EQ(GlobalBiosPhysicalAddress, 0xC8800u);
    ASSERT_EQ(GlobalHbaAddressListCount, 2u);
    EXPECT_EQ(GlobalHbaAddressList[0], 0u);
    EXPECT_EQ(GlobalHbaAddressList[1], 0u);
    EXPECT_EQ(rig.Machine().AdapterCount(), 2u);
    ExpectNoFindings(rig.Machine());
}

// A window not in the list, while an entry is unclaimed: the entry replaces
// it, with 4 MB. Here the listed window is another adapter's, which then
// finds its window taken.
TEST(BiosScan, AnUnclaimedEntryReplacesAWindowNotListed)
{
    DriverRig rig(OsFlavour::Windows9x);
    rig.Add(WithRom(AdapterWithDisks(rig.Dir(), "pci", 1, 0), "001.0U", adapter::RomConfig::Layout::Newer, {kWindow1}));
    rig.Add(AdapterWithDisks(rig.Dir(), "bios", 1, 0), /*bios_only=*/true);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.Machine().AdapterCount(), 1u);
    const ACCESS_RANGE &range = (*rig.Machine().PortConfiguration(0).AccessRanges)[0];
    EXPECT_EQ(range.RangeStart.QuadPart, kWindow1);
    EXPECT_EQ(range.RangeLength, 0x400000u);
    EXPECT_EQ(rig.Extension(0)->PhysicalBase, kWindow1);
    EXPECT_EQ(rig.Model(1).IopState(), 0x08) << "the listed window's adapter was brought up";
    EXPECT_EQ(rig.LoggedValues(), (std::vector<std::uint32_t>{0x708}));
    ExpectNoFindings(rig.Machine());
}

// The only adapter, found in the ISA pass: its one table lists its own entry
// but counts no adapter yet.
TEST(IsaPass, TheFirstAdapterConfiguredGetsATableCountingNone)
{
    DriverRig rig(OsFlavour::Windows9x);
    rig.Add(AdapterWithDisks(rig.Dir(), "bios", 1, 1), /*bios_only=*/true);
    rig.Load();
    ASSERT_EQ(rig.Machine().AdapterCount(), 1u);
    EXPECT_EQ(rig.Trace(0).Count(0xA3), 1u);
    const std::vector<std::uint8_t> table = rig.Model(0).SystemTable();
    ASSERT_EQ(table.size(), 528u);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(JexI2oGetUlong(&table[16 + 24]), kWindow0 + 0x40);
    EXPECT_EQ(GlobalI2oSystemTable[0], 1);
    ExpectNoFindings(rig.Machine());
}

TEST(IsaPass, ClearsFlushAfterCommandAlsoWithoutAdapters)
{
    for (std::size_t adapters : {0u, 1u}) {
        DriverRig rig(OsFlavour::WindowsNt);
        for (std::size_t i = 0; i < adapters; ++i) {
            rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 0));
        }
        rig.Load();
        EXPECT_EQ(GlobalWindows95, 0) << adapters;
        EXPECT_EQ(GlobalFlushAfterCommand, 0) << adapters;
        EXPECT_EQ(GlobalHbaAddressListSetup, 0u) << "no BIOS scan under NT";
        ExpectNoFindings(rig.Machine());
    }
}

}  // namespace
}  // namespace jexi2o::test
