// Adapter validation: the PCI Command register fix-up, the memory window
// the port driver gives, and the shared memory the driver asks for.
#include <gtest/gtest.h>

#include "tests/driver/rig.h"

namespace jexi2o::test {
namespace {

std::uint16_t CommandRegister(adapter::Adapter &model)
{
    std::uint8_t bytes[2] = {};
    model.ConfigRead(4, bytes, 2);
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

TEST(Validate, TheCommandRegisterGetsMemorySpaceAndBusMasterInOneByte)
{
    struct Case {
        std::uint16_t before;
        std::uint16_t after;
    };
    // The high byte (here SERR enable, 0x100) is not written.
    for (const Case &c : {Case{0x0002, 0x0006}, Case{0x0104, 0x0106}, Case{0x0100, 0x0106}, Case{0x0006, 0x0006}}) {
        DriverRig rig;
        rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 0), false, c.before);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS) << std::hex << c.before;
        EXPECT_EQ(CommandRegister(rig.Model(0)), c.after) << std::hex << c.before;
        ExpectNoFindings(rig.Machine());
    }
}

TEST(Validate, ScratchShrinksUntilTheUncachedMemoryIsGranted)
{
    struct Case {
        std::uint32_t limit;
        bool found;
        ULONG scratch;
        std::vector<std::uint32_t> logged;
    };
    const Case cases[] = {
        {JEX_UNCACHED_FIXED_BYTES + 32768 + 1, true, 32768, {}},
        {JEX_UNCACHED_FIXED_BYTES + 26624 + 1, true, 26624, {}},  // 32768, 30720 and 28672 refused
        {JEX_UNCACHED_FIXED_BYTES + 8192 + 1, true, 8192, {}},
        {JEX_UNCACHED_FIXED_BYTES + 8192, false, 0, {0x706}},
    };
    for (const Case &c : cases) {
        DriverRig rig;
        rig.config.memory.uncached_limit = c.limit;
        rig.Add(AdapterWithDisks(rig.Dir(), "a", 2, 2));
        rig.Load();
        ASSERT_EQ(rig.Machine().AdapterCount(), c.found ? 1u : 0u) << c.limit;
        EXPECT_EQ(rig.LoggedValues(), c.logged) << c.limit;
        if (c.found) {
            EXPECT_EQ(rig.Extension(0)->ScratchSize, c.scratch);
            EXPECT_EQ(rig.Extension(0)->HighestBus, 1u) << "ports read into the smaller scratch";
            EXPECT_EQ(rig.Extension(0)->DeviceCount, 4u) << "devices read into the smaller scratch";
        }
        ExpectNoFindings(rig.Machine());
    }
}

TEST(Validate, AWindowThePortDriverRejectsIsLogged)
{
    DriverRig rig;
    rig.config.memory.mmio_base = 0x01000000;  // the BAR lands in RAM
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 0));
    EXPECT_EQ(rig.Load(), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_EQ(rig.LoggedValues(), (std::vector<std::uint32_t>{0x708}));
    EXPECT_TRUE(rig.Trace(0).Functions().empty());
    ExpectNoFindings(rig.Machine());
}

TEST(Validate, AnEightMegabyteWindowIsUsedAsFour)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 1);
    config.window_length = 0x800000;
    rig.Add(config);
    rig.Add(AdapterWithDisks(rig.Dir(), "b", 1, 1));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    EXPECT_EQ(rig.Machine().AdapterCount(), 2u);
    EXPECT_EQ((*rig.Machine().PortConfiguration(0).AccessRanges)[0].RangeLength, 0x800000u);
    EXPECT_EQ(rig.Extension(0)->WindowLength, JEX_WINDOW_MAX) << "frames are bounded by the length mapped";
    EXPECT_EQ(rig.Extension(0)->Flags & HBA_ONLINE, HBA_ONLINE);
    ExpectNoFindings(rig.Machine());
}

}  // namespace
}  // namespace jexi2o::test
