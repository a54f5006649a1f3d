// The configuration file: a file loads into the same description that code
// builds, and a malformed file is refused naming the line and the fault.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/adapter/adapter.h"
#include "platform/adapter/config_file.h"
#include "tests/support/temp_dir.h"

namespace adapter::test {
namespace {

constexpr const char *kFile = R"(# two disks behind one wide bus
[[adapter]]
name = "main"
window_base = 0xFE000000
window_length = 0x800000
frame_size_words = 64
frame_count = 32
start_state = "operational"
async_io = false
seed = 7

[adapter.nvram]
no_flush = true
no_fua = true

[adapter.hardware]
cache_mb = 0
quiesce_allowed = false

[adapter.rom]
address = 0xC8000
size_byte = 0
version = "001.0T"
layout = "older"
addresses = [0xFE000000, 0xFD000000]
marker = false

[[adapter.port]]
bus_type = 0x10
initiator_id = 7
hrt_index = 1

[[adapter.port.device]]
name = "disk0"
image = "d0.img"
blocks = 2048
write_cache = true

[[adapter.port.device]]
name = "tape"
class = "scsi"
image = "/abs/t.img"
present = false

[[adapter.fault]]
kind = "blink"
code = 0x2A
at_ms = 500

[[adapter.fault]]
kind = "medium_error"
device = "disk0"
lba = 100
after_messages = 20
)";

AdapterConfig Expected()
{
    AdapterConfig c;
    c.name = "main";
    c.window_base = 0xFE000000;
    c.window_length = 0x800000;
    c.frame_size_words = 64;
    c.frame_count = 32;
    c.start_state = AdapterConfig::StartState::Operational;
    c.seed = 7;
    c.nvram.no_flush = true;
    c.nvram.no_fua = true;
    c.hardware.cache_mb = 0;
    c.hardware.quiesce_allowed = false;
    c.rom.enabled = true;
    c.rom.size_byte = 0;
    c.rom.version = "001.0T";
    c.rom.layout = RomConfig::Layout::Older;
    c.rom.addresses = {0xFE000000, 0xFD000000};
    c.rom.marker = false;
    PortConfig p;
    p.hrt_index = 1;
    DeviceConfig d0;
    d0.name = "disk0";
    d0.image = "/base/d0.img";
    d0.blocks = 2048;
    d0.write_cache = true;
    DeviceConfig t;
    t.name = "tape";
    t.device_class = kClassScsiPeripheral;
    t.image = "/abs/t.img";
    t.present = false;
    p.devices = {d0, t};
    c.ports = {p};
    FaultConfig blink;
    blink.kind = FaultConfig::Kind::Blink;
    blink.code = 0x2A;
    blink.at_ns = 500'000'000;
    blink.has_time = true;
    FaultConfig medium;
    medium.kind = FaultConfig::Kind::MediumError;
    medium.device = "disk0";
    medium.lba = 100;
    medium.after_messages = 20;
    c.faults = {blink, medium};
    return c;
}

TEST(ConfigFileTest, FileLoadsIntoTheDescriptionCodeBuilds)
{
    MachineConfig m;
    ASSERT_EQ(ParseMachineConfig(kFile, "machine.toml", "/base", &m), "");
    ASSERT_EQ(m.adapters.size(), 1u);
    EXPECT_TRUE(m.adapters[0] == Expected());
    // Field by field for a readable failure.
    EXPECT_EQ(m.adapters[0].ports[0].devices[0].image, "/base/d0.img");
    EXPECT_EQ(m.adapters[0].faults[0].at_ns, 500'000'000u);
    EXPECT_EQ(m.adapters[0].rom.addresses.size(), 2u);
}

TEST(ConfigFileTest, LoadedFileRunsAnAdapter)
{
    jex::test::TempDir dir;
    std::string path = dir.File("m.toml");
    std::string text = "[[adapter]]\n[[adapter.port]]\n[[adapter.port.device]]\nname = "
                       "\"d\"\nimage = \"d.img\"\nblocks = 64\n";
    dir.Write("m.toml", std::vector<std::uint8_t>(text.begin(), text.end()));
    MachineConfig m;
    ASSERT_EQ(LoadMachineConfig(path, &m), "");
    Adapter a(m.adapters[0]);
    ASSERT_EQ(a.Open(), "");
    ASSERT_NE(a.Disk(a.DeviceTid("d")), nullptr);
    EXPECT_EQ(a.Disk(a.DeviceTid("d"))->Blocks(), 64u);
}

TEST(ConfigFileTest, ShippedExampleStaysValid)
{
    const char *top = std::getenv("JEX_SOURCE_DIR");
    if (!top)
        GTEST_SKIP() << "JEX_SOURCE_DIR is not set (run through CTest)";
    MachineConfig m;
    ASSERT_EQ(LoadMachineConfig(
                  std::string(top) + "/fuzz/corpus/fuzz_adapter_config/two_adapters.toml", &m),
              "");
    ASSERT_EQ(m.adapters.size(), 2u);
    EXPECT_EQ(m.adapters[0].ports[0].devices.size(), 2u);
    EXPECT_TRUE(m.adapters[1].faults[0].persistent);
}

TEST(ConfigFileTest, MalformedFilesAreRefusedWithLineAndReason)
{
    struct Case {
        const char *name;
        const char *text;
        const char *expect;  // the whole message starts with this
    } cases[] = {
        {"syntax", "[[adapter]]\nframe_count = = 3\n", "m.toml:2: "},
        {"unknown key", "[[adapter]]\nname = \"a\"\nfram_count = 3\n",
         "m.toml:3: unknown key 'fram_count' in [adapter]"},
        {"wrong type", "[[adapter]]\nframe_count = \"many\"\n",
         "m.toml:2: frame_count must be an integer"},
        // A float is no integer, in range or far out of it.
        {"huge float for an integer", "[[adapter]]\nframe_count = 7.7e32\n",
         "m.toml:2: frame_count must be an integer"},
        {"float in a list", "[[adapter]]\n[adapter.nvram]\npage = [1, 2.5e40]\n",
         "m.toml:3: page holds a value that is not an integer of 0 to 255"},
        {"out of range", "[[adapter]]\n\niop_id = 5000\n", "m.toml:3: iop_id must be 0 to 4095"},
        {"bad fault kind", "[[adapter]]\n[[adapter.fault]]\nkind = \"gremlins\"\n",
         "m.toml:3: unknown fault kind 'gremlins'"},
        {"device without image",
         "[[adapter]]\n[[adapter.port]]\n[[adapter.port.device]]\nname = \"x\"\n",
         "m.toml:3: a device needs an image"},
        {"bad class",
         "[[adapter]]\n[[adapter.port]]\n[[adapter.port.device]]\nimage = \"a\"\nclass = "
         "\"tape\"\n",
         "m.toml:5: class must be \"block\" or \"scsi\""},
        {"semantic", "[[adapter]]\nwindow_length = 12345\n",
         "m.toml:1: adapter 'adapter0': window_length must be a power"},
        {"fault names unknown device",
         "[[adapter]]\n[[adapter.fault]]\nkind = \"device_vanish\"\ndevice = \"nope\"\n",
         "m.toml:1: adapter 'adapter0': fault names unknown device 'nope'"},
        {"no adapter", "# nothing\n", "m.toml:1: no [[adapter]] is described"},
        {"adapter as a table", "[adapter]\nname = \"x\"\n",
         "m.toml:1: adapter must be written as [["},
        {"page byte too big", "[[adapter]]\n[adapter.nvram]\npage = [1, 300]\n",
         "m.toml:3: page holds a value"},
        {"fault probability not a number",
         "[[adapter]]\n[[adapter.fault]]\nkind = \"blink\"\nprobability = nan\n",
         "m.toml:4: probability must be 0 to 1"},
        {"cache larger than the most",
         "[[adapter]]\n[[adapter.port]]\n[[adapter.port.device]]\nimage = \"a\"\ncache_blocks = 131073\n",
         "m.toml:5: cache_blocks must be 1 to 131072"},
        // An offset near 4 GB must not wrap round into the window.
        {"status area past 4 GB", "[[adapter]]\nstatus_area_offset = 4294967288\n",
         "m.toml:1: adapter 'adapter0': status_area_offset must lie between"},
    };
    for (const Case &c : cases) {
        MachineConfig m;
        m.adapters.resize(3);  // poison: must stay untouched
        std::string error = ParseMachineConfig(c.text, "m.toml", "", &m);
        EXPECT_EQ(error.rfind(c.expect, 0), 0u) << c.name << ": got \"" << error << "\"";
        EXPECT_EQ(m.adapters.size(), 3u) << c.name;
    }
    MachineConfig m;
    EXPECT_EQ(LoadMachineConfig("/nonexistent/m.toml", &m), "/nonexistent/m.toml: cannot be read");
}

}  // namespace
}  // namespace adapter::test
