// Loading a miniport and the two registration passes.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/scsiport/rig.h"

namespace scsiport::test {
namespace {

std::uint8_t g_argument2[16];

ULONG CaptureEntry(PVOID, PVOID Argument2)
{
    std::memcpy(g_argument2, Argument2, sizeof g_argument2);
    return 0x1234;
}

TEST(Loading, Argument2NamesTheFlavour)
{
    struct Case {
        const char *name;
        OsFlavour os;
        bool is_9x_module;
    } cases[] = {{"NT", OsFlavour::WindowsNt, false}, {"95/98", OsFlavour::Windows9x, true}};
    for (const Case &c : cases) {
        MachineConfig config;
        config.os = c.os;
        Machine machine(config);
        EXPECT_EQ(machine.LoadMiniport(CaptureEntry), 0x1234u) << c.name;
        const std::uint8_t module[10] = {'J', 'E', 'X', 'I', '2', 'O', 0, 'M', 'P', 'D'};
        EXPECT_EQ(std::memcmp(g_argument2, module, sizeof module) == 0, c.is_9x_module) << c.name;
    }
}

TEST(Loading, PciPassPresentsMatchingFunctionsInSlotOrder)
{
    MachineConfig config;
    FakeFunction other(0x1000, 0x0001);
    config.functions.push_back({.bus = 0, .device = 0, .function = 0, .hardware = &other});
    Rig rig(2, config);
    EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.machine->AdapterCount(), 2u);
    EXPECT_EQ(g_test.find_calls, 2);  // the other vendor's function is not presented
    EXPECT_EQ(g_test.initialize_calls, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const PORT_CONFIGURATION_INFORMATION &info = rig.machine->PortConfiguration(i);
        const MemoryRange bar = rig.fakes[i]->Range(0);
        EXPECT_EQ(info.AdapterInterfaceType, PCIBus);
        EXPECT_EQ(info.SlotNumber, PciSlotNumber(static_cast<ULONG>(i + 1), 0));
        EXPECT_EQ(static_cast<std::uint64_t>((*info.AccessRanges)[0].RangeStart.QuadPart), bar.base);
        EXPECT_EQ((*info.AccessRanges)[0].RangeLength, kBarSize);
        EXPECT_NE(info.BusInterruptLevel, 0u);
        EXPECT_EQ(g_test.find_windows[i], bar.base);
    }
    EXPECT_LT(g_test.find_windows[0], g_test.find_windows[1]);
    rig.ExpectClean();
}

TEST(Loading, AgainEndsThePass)
{
    struct Case {
        const char *name;
        int not_found_call;
        bool again;
        int calls;
        std::size_t adapters;
    } cases[] = {
        {"first not found, Again FALSE", 0, false, 1, 0},
        {"first not found, Again TRUE", 0, true, 3, 2},
        {"second not found, Again FALSE", 1, false, 2, 1},
    };
    for (const Case &c : cases) {
        Rig rig(3);
        g_test.not_found_call = c.not_found_call;
        g_test.again_after_not_found = c.again;
        rig.Load();
        EXPECT_EQ(g_test.find_calls, c.calls) << c.name;
        EXPECT_EQ(rig.machine->AdapterCount(), c.adapters) << c.name;
    }
}

TEST(Loading, DriverEntryUsesItsAdaptersBetweenRegistrations)
{
    Rig rig(1);
    g_test.use_between = true;
    g_test.register_isa = true;
    rig.Load();
    EXPECT_NE(g_test.between_phys, 0u);
    EXPECT_EQ(g_test.between_status, 0u);  // no completion waits
    rig.ExpectClean();
    // Notifications stay for callbacks.
    ScsiPortNotification(NextRequest, rig.machine->DeviceExtension(0));
    EXPECT_EQ(rig.machine->Findings().Count(Violation::NotificationOutOfPlace), 1u);
}

TEST(Loading, NoAdapterGivesDeviceDoesNotExist)
{
    Rig rig(0);
    EXPECT_EQ(rig.Load(), STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_EQ(g_test.find_calls, 0);
}

TEST(Loading, IsaPassUnderNtDescribesNothing)
{
    Rig rig(1);
    g_test.register_isa = true;
    rig.Load();
    ASSERT_EQ(g_test.find_types.size(), 2u);
    EXPECT_EQ(g_test.find_types[1], Isa);
    EXPECT_EQ(g_test.find_windows[1], 0u);
    EXPECT_EQ(rig.machine->AdapterCount(), 1u);
}

TEST(Loading, IsaPassUnder9xPresentsAdaptersOnlyTheBiosReported)
{
    MachineConfig config;
    config.os = OsFlavour::Windows9x;
    FakeFunction bios_only(kTestVendor, kTestDevice);
    config.functions.push_back({.bus = 0, .device = 9, .function = 0, .hardware = &bios_only, .bios_only = true});
    Rig rig(1, config);
    g_test.register_isa = true;
    rig.Load();
    ASSERT_EQ(rig.machine->AdapterCount(), 2u);
    ASSERT_GE(g_test.find_types.size(), 2u);
    EXPECT_EQ(g_test.find_types[0], PCIBus);
    EXPECT_EQ(g_test.find_types[1], Isa);
    EXPECT_EQ(g_test.find_windows[1], bios_only.Range(0).base);
    EXPECT_EQ(rig.machine->PortConfiguration(1).SlotNumber, PciSlotNumber(9, 0));
    // The ISA adapter is served by its function: requests reach its registers.
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpRead);
    EXPECT_EQ(rig.machine->Execute(1, &srb), SRB_STATUS_SUCCESS);
    EXPECT_EQ(bios_only.DoorbellWrites(), 1u);
    rig.ExpectClean();
}

TEST(Loading, IsaPassFindsAWindowTheMiniportKnows)
{
    Rig rig(1);
    FakeFunction &fake = *rig.fakes[0];
    g_test.not_found_call = 0;  // the PCI pass declines the function
    g_test.register_isa = true;
    g_test.isa_window = static_cast<std::uint32_t>(fake.Range(0).base);
    rig.Load();
    ASSERT_EQ(rig.machine->AdapterCount(), 1u);
    EXPECT_EQ(rig.machine->PortConfiguration(0).AdapterInterfaceType, Isa);
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpRead);
    EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS);
    rig.ExpectClean();
}

HW_INITIALIZATION_DATA g_bad_init;

ULONG BadSizeEntry(PVOID Argument1, PVOID Argument2)
{
    return ScsiPortInitialize(Argument1, Argument2, &g_bad_init, nullptr);
}

TEST(Loading, RegistrationIsChecked)
{
    struct Case {
        const char *name;
        ULONG size;
        bool drop_start_io;
        ULONG status;
    } cases[] = {
        {"NT 4.0 size", HW_INITIALIZATION_DATA_SIZE_NT4, false, STATUS_DEVICE_DOES_NOT_EXIST},
        {"native size", sizeof(HW_INITIALIZATION_DATA), false, STATUS_DEVICE_DOES_NOT_EXIST},
        {"later size", 80, false, STATUS_REVISION_MISMATCH},
        {"no StartIo", HW_INITIALIZATION_DATA_SIZE_NT4, true, STATUS_REVISION_MISMATCH},
    };
    for (const Case &c : cases) {
        Machine machine(MachineConfig{});
        g_bad_init = HW_INITIALIZATION_DATA{};
        g_bad_init.HwInitializationDataSize = c.size;
        g_bad_init.AdapterInterfaceType = PCIBus;
        g_bad_init.HwInitialize = [](PVOID) -> BOOLEAN { return TRUE; };
        g_bad_init.HwStartIo = [](PVOID, PSCSI_REQUEST_BLOCK) -> BOOLEAN { return TRUE; };
        if (c.drop_start_io) {
            g_bad_init.HwStartIo = nullptr;
        }
        g_bad_init.HwFindAdapter = [](PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION, PBOOLEAN) -> ULONG {
            return SP_RETURN_NOT_FOUND;
        };
        g_bad_init.HwResetBus = [](PVOID, ULONG) -> BOOLEAN { return TRUE; };
        EXPECT_EQ(machine.LoadMiniport(BadSizeEntry), c.status) << c.name;
    }
}

TEST(Loading, BusScanFindsTheUnitsThatAnswer)
{
    Rig rig(1);
    g_test.buses = 2;
    g_test.targets = 8;
    rig.Load();
    const std::vector<FoundUnit> units = rig.machine->Units(0);
    ASSERT_EQ(units.size(), 2u);  // target 0, LUN 0 of each bus
    EXPECT_EQ(units[0].path_id, 0);
    EXPECT_EQ(units[1].path_id, 1);
    EXPECT_EQ(units[0].target_id, 0);
    EXPECT_EQ(std::memcmp(units[0].inquiry + 8, "TESTVEND", 8), 0);
    // Every target but the initiator's (7 on bus 0) was asked at LUN 0, and
    // LUN 1 behind each target that answered.
    int inquiries = 0;
    for (const std::string &step : g_test.sequence) {
        inquiries += step == "StartIo" ? 1 : 0;
    }
    EXPECT_EQ(inquiries, (7 + 1) + (8 + 1));
    rig.ExpectClean();
}

}  // namespace
}  // namespace scsiport::test
