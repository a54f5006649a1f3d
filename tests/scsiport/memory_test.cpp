// Memory and addresses: the uncached extension and its limit, physical runs,
// DMA, device mappings and the 32-bit address words.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "platform/scsiport/host_memory.h"
#include "tests/scsiport/rig.h"

namespace scsiport::test {
namespace {

TEST(Memory, UncachedExtensionHonoursTheLimit)
{
    struct Case {
        const char *name;
        std::uint32_t limit;
        std::uint32_t granted;  // 0: not found
        std::size_t refusals;
    } cases[] = {
        {"all granted", 1u << 20, 32768, 0},
        {"three refused", 26624, 26624, 3},
        {"nothing down to 8192", 8191, 0, 13},
    };
    for (const Case &c : cases) {
        MachineConfig config;
        config.memory.uncached_limit = c.limit;
        Rig rig(1, config);
        rig.Load();
        EXPECT_EQ(g_test.uncached_refused.size(), c.refusals) << c.name;
        if (c.granted == 0) {
            EXPECT_EQ(rig.machine->AdapterCount(), 0u) << c.name;
            const std::vector<EventLogEntry> log = rig.machine->Log().Entries();
            ASSERT_EQ(log.size(), 1u) << c.name;
            EXPECT_EQ(FormatEntry(log[0]), "adapter 0: internal adapter error 0x706") << c.name;
        } else {
            ASSERT_EQ(g_test.uncached_granted.size(), 1u) << c.name;
            EXPECT_EQ(g_test.uncached_granted[0], c.granted) << c.name;
        }
        rig.ExpectClean();
    }
}

TEST(Memory, DataBufferLiesInTheConfiguredRuns)
{
    struct Case {
        const char *name;
        std::uint32_t run_pages;
        std::uint32_t offset;  // of the buffer in its first page
        std::uint32_t length;
        std::uint32_t runs;
    } cases[] = {
        {"one run", 0, 0, 3 * kPageSize, 1},
        {"page runs", 1, 0, 3 * kPageSize, 3},
        {"page runs, unaligned", 1, 100, 3 * kPageSize, 4},
        {"two-page runs", 2, 0, 3 * kPageSize, 2},
        {"small buffer", 1, 10, 64, 1},
    };
    for (const Case &c : cases) {
        MachineConfig config;
        config.memory.run_pages = c.run_pages;
        Rig rig(1, config);
        rig.Load();
        // Sentinels around the buffer prove the DMA stays inside it.
        std::vector<std::uint8_t> memory(c.offset + c.length + 2 * kPageSize, 0x11);
        std::uint8_t *page = memory.data() + (kPageSize - reinterpret_cast<std::uintptr_t>(memory.data()) % kPageSize);
        std::uint8_t *buffer = page + c.offset;
        SCSI_REQUEST_BLOCK srb = MakeSrb(kOpRead);
        srb.SrbFlags = SRB_FLAGS_DATA_IN;
        srb.DataBuffer = buffer;
        srb.DataTransferLength = c.length;
        EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS) << c.name;
        ASSERT_EQ(g_test.dma_runs.size(), 1u) << c.name;
        EXPECT_EQ(g_test.dma_runs[0], c.runs) << c.name;
        for (std::uint32_t i = 0; i < c.length; ++i) {
            ASSERT_EQ(buffer[i], 0xA5) << c.name << " byte " << i;
        }
        EXPECT_EQ(buffer[-1], 0x11) << c.name;
        EXPECT_EQ(buffer[c.length], 0x11) << c.name;
        rig.ExpectClean();
    }
}

TEST(Memory, PhysicalMemoryRefusesWhatWasNotHandedOut)
{
    PhysicalMemory phys(0x100000, 64);
    std::vector<std::uint8_t> buffer(100, 0);
    DmaMapping mapping;
    mapping.frames.reserve(4);
    ASSERT_TRUE(phys.Map(mapping, buffer.data(), 100, 0));
    std::uint32_t run = 0;
    const std::uint64_t at = phys.Translate(mapping, buffer.data() + 10, &run);
    EXPECT_EQ(run, 90u);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_TRUE(phys.Write(at, bytes, 4));
    EXPECT_EQ(buffer[10], 1);
    EXPECT_EQ(buffer[13], 4);
    // The last byte of the buffer and one beyond: refused, nothing moved.
    EXPECT_FALSE(phys.Write(at + 89, bytes, 2));
    EXPECT_EQ(buffer[99], 0);
    EXPECT_FALSE(phys.Write(0x80000, bytes, 1));
    phys.Unmap(mapping);
    EXPECT_FALSE(phys.Write(at, bytes, 1));
    EXPECT_EQ(phys.Translate(mapping, buffer.data(), &run), 0u);
    EXPECT_EQ(run, 0u);
}

// A fill writes into the host buffer in place: only where the range is one
// piece of mapped memory, beside other fills (it holds no lock), and an
// Unmap of its buffer waits for it to end.
TEST(Memory, FillLendsOnlyMappedContiguousMemory)
{
    PhysicalMemory phys(0x100000, 64);
    alignas(4096) static std::uint8_t buffer[3 * kPageSize];
    std::memset(buffer, 0, sizeof buffer);
    DmaMapping mapping;
    mapping.frames.reserve(4);
    ASSERT_TRUE(phys.Map(mapping, buffer, sizeof buffer, 1));  // every page its own run
    std::uint32_t run = 0;
    const std::uint64_t page0 = phys.Translate(mapping, buffer, &run);
    ASSERT_EQ(run, kPageSize);

    struct Seen {
        PhysicalMemory *phys = nullptr;
        std::uint8_t *host = nullptr;
        std::size_t length = 0;
        bool answer = true;
        bool nested = false;
    };
    auto fill = [](void *context, std::uint8_t *host, std::size_t length) {
        auto *seen = static_cast<Seen *>(context);
        seen->host = host;
        seen->length = length;
        std::memset(host, 0xA5, length);
        auto noop = [](void *, std::uint8_t *, std::size_t) { return true; };
        seen->nested = seen->phys->Fill(0x100000, 1, noop, nullptr);
        return seen->answer;
    };

    Seen seen{&phys};
    EXPECT_TRUE(phys.Fill(page0 + 16, 64, fill, &seen));
    EXPECT_EQ(seen.host, buffer + 16);
    EXPECT_EQ(seen.length, 64u);
    EXPECT_TRUE(seen.nested) << "a second fill while one runs";
    EXPECT_EQ(buffer[16], 0xA5);
    EXPECT_EQ(buffer[79], 0xA5);
    EXPECT_EQ(buffer[80], 0);

    struct Case {
        const char *name;
        std::uint64_t phys;
        std::size_t length;
    };
    const Case refused[] = {
        {"past the page into the gap between runs", page0 + kPageSize - 8, 16},
        {"memory nobody mapped", 0x80000, 16},
        {"no bytes", page0, 0},
    };
    for (const Case &c : refused) {
        Seen none{&phys};
        EXPECT_FALSE(phys.Fill(c.phys, c.length, fill, &none)) << c.name;
        EXPECT_EQ(none.host, nullptr) << c.name;
    }

    Seen no{&phys};
    no.answer = false;
    EXPECT_FALSE(phys.Fill(page0, 8, fill, &no)) << "the routine's own answer";

    // Unmap waits while a fill writes into the buffer.
    struct Hold {
        PhysicalMemory *phys = nullptr;
        DmaMapping *mapping = nullptr;
        std::atomic<bool> unmapped{false};
        bool unmapped_during_fill = true;
        std::thread unmap;
    } hold;
    hold.phys = &phys;
    hold.mapping = &mapping;
    auto slow = [](void *context, std::uint8_t *, std::size_t) {
        auto *h = static_cast<Hold *>(context);
        h->unmap = std::thread([h] {
            h->phys->Unmap(*h->mapping);
            h->unmapped.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h->unmapped_during_fill = h->unmapped.load();
        return true;
    };
    EXPECT_TRUE(phys.Fill(page0, 8, slow, &hold));
    hold.unmap.join();
    EXPECT_FALSE(hold.unmapped_during_fill);
    EXPECT_TRUE(hold.unmapped.load());
    const std::uint8_t byte = 1;
    EXPECT_FALSE(phys.Write(page0, &byte, 1));
}

TEST(Memory, AddressWordsRoundTripOnlyWhatWasHandedOut)
{
    Rig rig(1);
    rig.Load();
    int record[4] = {};
    const std::uint32_t word = rig.machine->PublishAddress(record, sizeof record);
    ASSERT_NE(word, 0u);
    EXPECT_EQ(ScsiPortUlongToPointer(word), record);
    EXPECT_EQ(ScsiPortUlongToPointer(word + 8), reinterpret_cast<std::uint8_t *>(record) + 8);
    EXPECT_EQ(ScsiPortPointerToUlong(record + 1), word + 4);
    // The extension the port driver allocated has a word too.
    PVOID extension = rig.machine->DeviceExtension(0);
    EXPECT_EQ(ScsiPortUlongToPointer(ScsiPortPointerToUlong(extension)), extension);
    // Register routines on its bytes are plain accesses.
    auto *byte = static_cast<PUCHAR>(extension) + 15;
    ScsiPortWriteRegisterUchar(byte, 0xBC);
    EXPECT_EQ(*byte, 0xBC);
    EXPECT_EQ(ScsiPortReadRegisterUchar(byte), 0xBC);
    rig.ExpectClean();
    UCHAR elsewhere = 0x12;
    EXPECT_EQ(ScsiPortReadRegisterUchar(&elsewhere), 0xFF);
    ScsiPortWriteRegisterUchar(&elsewhere, 0x34);
    EXPECT_EQ(elsewhere, 0x12);
    EXPECT_EQ(rig.machine->Findings().Count(Violation::BadArgument), 2u);

    int stray = 0;
    EXPECT_EQ(ScsiPortPointerToUlong(&stray), 0u);
    EXPECT_EQ(ScsiPortUlongToPointer(0x0BADF00D), nullptr);
    EXPECT_EQ(ScsiPortUlongToPointer(word + 0x2000), nullptr);  // in the gap after the record
    EXPECT_EQ(rig.machine->Findings().Count(Violation::BadAddressWord), 3u);
}

// A miniport whose HwFindAdapter probes bus data and the ROM area.
struct Probe {
    ULONG bus_data_length = 0;
    std::uint16_t vendor = 0;
    ULONG empty_slot_length = 0;
    std::uint16_t empty_vendor = 0;
    UCHAR rom[2] = {};
    UCHAR open_bus = 0;
    BOOLEAN valid_bar = FALSE;
    BOOLEAN valid_ram = TRUE;
    ULONG command_written = 0;
    std::uint8_t command_after = 0;
};
Probe g_probe;

ULONG ProbeFindAdapter(PVOID ext, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    *again = FALSE;
    PUCHAR data = nullptr;
    g_probe.bus_data_length = ScsiPortGetBusData(ext, PCIConfiguration, config->SystemIoBusNumber,
                                                 config->SlotNumber, &data, 0);
    g_probe.vendor = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    UCHAR command = static_cast<UCHAR>(data[4] | 0x06);
    g_probe.command_written =
        ScsiPortSetBusDataByOffset(ext, PCIConfiguration, config->SystemIoBusNumber, config->SlotNumber, &command, 4, 1);
    ScsiPortGetBusData(ext, PCIConfiguration, config->SystemIoBusNumber, config->SlotNumber, &data, 0);
    g_probe.command_after = data[4];
    PUCHAR empty = nullptr;
    g_probe.empty_slot_length = ScsiPortGetBusData(ext, PCIConfiguration, 0, PciSlotNumber(30, 0), &empty, 0);
    g_probe.empty_vendor = static_cast<std::uint16_t>(empty[0] | (empty[1] << 8));

    PUCHAR rom = static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(ext, config->AdapterInterfaceType, 0, ScsiPortConvertUlongToPhysicalAddress(0xC8000), 1024, FALSE));
    g_probe.rom[0] = ScsiPortReadRegisterUchar(rom);
    ScsiPortMoveMemory(&g_probe.rom[1], rom + 1, 1);
    ScsiPortFreeDeviceBase(ext, rom);
    PUCHAR nothing = static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(ext, config->AdapterInterfaceType, 0, ScsiPortConvertUlongToPhysicalAddress(0xD0000), 1024, FALSE));
    g_probe.open_bus = ScsiPortReadRegisterUchar(nothing + 5);
    ScsiPortFreeDeviceBase(ext, nothing);
    g_probe.valid_bar = ScsiPortValidateRange(ext, PCIBus, 0, (*config->AccessRanges)[0].RangeStart, kBarSize, FALSE);
    g_probe.valid_ram = ScsiPortValidateRange(ext, PCIBus, 0, ScsiPortConvertUlongToPhysicalAddress(0x200000), 4096, FALSE);
    return SP_RETURN_NOT_FOUND;
}

ULONG ProbeEntry(PVOID Argument1, PVOID Argument2)
{
    TestIds ids;
    HW_INITIALIZATION_DATA init = TestRegistration(ids);
    init.HwInitialize = [](PVOID) -> BOOLEAN { return TRUE; };
    init.HwStartIo = [](PVOID, PSCSI_REQUEST_BLOCK) -> BOOLEAN { return TRUE; };
    init.HwFindAdapter = ProbeFindAdapter;
    init.HwResetBus = [](PVOID, ULONG) -> BOOLEAN { return TRUE; };
    init.DeviceExtensionSize = 16;
    return ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
}

TEST(Memory, BusDataRangesAndMappings)
{
    FakeFunction fake(kTestVendor, kTestDevice);
    std::vector<std::uint8_t> rom(2048, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    fake.AddRom(0xC8000, rom);
    MachineConfig config;
    config.functions.push_back({.bus = 0, .device = 4, .function = 0, .hardware = &fake, .command = 0x0002});
    Machine machine(config);
    g_probe = Probe{};
    machine.LoadMiniport(ProbeEntry);
    EXPECT_EQ(g_probe.bus_data_length, 256u);
    EXPECT_EQ(g_probe.vendor, kTestVendor);
    EXPECT_EQ(g_probe.command_written, 1u);
    EXPECT_EQ(g_probe.command_after, 0x06);
    EXPECT_EQ(g_probe.empty_slot_length, 2u);
    EXPECT_EQ(g_probe.empty_vendor, PCI_INVALID_VENDORID);
    EXPECT_EQ(g_probe.rom[0], 0x55);
    EXPECT_EQ(g_probe.rom[1], 0xAA);
    EXPECT_EQ(g_probe.open_bus, 0xFF);
    EXPECT_TRUE(g_probe.valid_bar);
    EXPECT_FALSE(g_probe.valid_ram);
    EXPECT_EQ(machine.Findings().Count(), 0u) << machine.Findings().Format();
}

// HwFindAdapter that maps its window with the Windows 95/98 service.
ULONG g_linear = 0;
ULONG g_mask_read = 0;

ULONG LinearFindAdapter(PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    *again = FALSE;
    g_linear = _MapPhysToLinear((*config->AccessRanges)[0].RangeStart.u.LowPart, kBarSize, 0);
    if (g_linear != 0xFFFFFFFF) {
        auto *base = static_cast<PUCHAR>(ScsiPortUlongToPointer(g_linear));
        ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(base + kRegMask), 0x5A);
        g_mask_read = ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(base + kRegMask));
    }
    return SP_RETURN_NOT_FOUND;
}

ULONG LinearEntry(PVOID Argument1, PVOID Argument2)
{
    TestIds ids;
    HW_INITIALIZATION_DATA init = TestRegistration(ids);
    init.HwInitialize = [](PVOID) -> BOOLEAN { return TRUE; };
    init.HwStartIo = [](PVOID, PSCSI_REQUEST_BLOCK) -> BOOLEAN { return TRUE; };
    init.HwFindAdapter = LinearFindAdapter;
    init.HwResetBus = [](PVOID, ULONG) -> BOOLEAN { return TRUE; };
    init.DeviceExtensionSize = 16;
    return ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
}

TEST(Memory, MapPhysToLinearOnlyUnder9x)
{
    for (OsFlavour os : {OsFlavour::Windows9x, OsFlavour::WindowsNt}) {
        const bool win9x = os == OsFlavour::Windows9x;
        FakeFunction fake(kTestVendor, kTestDevice);
        MachineConfig config;
        config.os = os;
        config.functions.push_back({.device = 2, .hardware = &fake});
        Machine machine(config);
        g_linear = 0;
        g_mask_read = 0;
        machine.LoadMiniport(LinearEntry);
        EXPECT_EQ(g_linear == 0xFFFFFFFF, !win9x) << win9x;
        EXPECT_EQ(g_mask_read, win9x ? 0x5Au : 0u) << win9x;
        EXPECT_EQ(machine.Findings().Count(), win9x ? 0u : 1u) << machine.Findings().Format();
    }
}

TEST(Memory, ModelReachesTestBuffersByDma)
{
    FakeFunction fake(kTestVendor, kTestDevice);
    MachineConfig config;
    config.functions.push_back({.device = 2, .hardware = &fake});
    Machine machine(config);
    const DmaBuffer buffer = machine.AllocateDma(3 * kPageSize, 1);
    ASSERT_NE(buffer.host, nullptr);
    std::uint32_t run = 0;
    EXPECT_EQ(machine.PhysicalAddress(buffer, buffer.host, &run), buffer.phys);
    EXPECT_EQ(run, kPageSize);
    auto *base = static_cast<PUCHAR>(machine.MapDevice(fake.Range(0).base, kBarSize));
    ASSERT_NE(base, nullptr);
    const std::uint64_t second = machine.PhysicalAddress(buffer, buffer.host + kPageSize);
    ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(base + kRegDmaAddress), static_cast<ULONG>(second));
    ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(base + kRegDmaLength), 16);
    ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(base + kRegDmaGo), 1);
    EXPECT_EQ(buffer.host[kPageSize], 0xA5);
    EXPECT_EQ(buffer.host[kPageSize + 15], 0xA5);
    EXPECT_EQ(buffer.host[kPageSize + 16], 0);
    EXPECT_EQ(buffer.host[0], 0);
    EXPECT_EQ(machine.MapDevice(machine.Config().memory.ram_base, 16), nullptr);
    EXPECT_EQ(machine.Findings().Count(), 0u) << machine.Findings().Format();
}

TEST(Memory, EventLogReadsForAPerson)
{
    EventLog log;
    log.Add({1'500'000'000, 0, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, 0x707, false});
    log.Add({2'000'000'000, 1, 0, 3, 0, SP_REQUEST_TIMEOUT, 9, true});
    log.Add({2'000'000'000, 2, 0, 0, 0, 0x42, 1, false});
    EXPECT_EQ(log.Format(),
              "  1.500000 s  adapter 0: internal adapter error 0x707\n"
              "  2.000000 s  adapter 1 (bus 0, target 3, lun 0): request timeout 0x9 [port driver]\n"
              "  2.000000 s  adapter 2: error 0x1 (code 0x42)\n");
}

TEST(Memory, EventLogOverwritesItsOldestEntries)
{
    EventLog small(2);
    for (std::uint32_t i = 1; i <= 5; ++i) {
        small.Add({i * 1'000'000'000ull, i, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, i, false});
    }
    const std::vector<EventLogEntry> kept = small.Entries();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].adapter, 4u);
    EXPECT_EQ(kept[1].adapter, 5u);
    EXPECT_EQ(small.Overwritten(), 3u);
    EXPECT_EQ(small.Format(),
              "(3 older entries overwritten)\n"
              "  4.000000 s  adapter 4: internal adapter error 0x4\n"
              "  5.000000 s  adapter 5: internal adapter error 0x5\n");

    // A full log of the longest entries still fits the host's control
    // channel, which carries at most 1 MiB an answer.
    EventLog full;
    for (std::size_t i = 0; i < EventLog::kDefaultCapacity + 10; ++i) {
        full.Add({~0ull, ~0u, 255, 255, 255, 0xFFFFFFFF, 0xFFFFFFFF, true});
    }
    EXPECT_EQ(full.Entries().size(), EventLog::kDefaultCapacity);
    EXPECT_EQ(full.Overwritten(), 10u);
    EXPECT_LT(full.Format().size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace scsiport::test
