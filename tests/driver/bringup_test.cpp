// Bring-up through the port driver and the adapter model: how many adapters
// are found, what each adapter receives, the failures of each step and the
// unique values they log, blinking adapters and the settings the driver
// takes over from the adapter.
#include <gtest/gtest.h>

#include "jexi2o/requests/requests.h"
#include "platform/adapter/answer_hook.h"
#include "tests/driver/rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;
using Kind = adapter::FaultConfig::Kind;

adapter::FaultConfig Fault(Kind kind)
{
    adapter::FaultConfig fault;
    fault.kind = kind;
    return fault;
}

TEST(Blink, AnAdapterFoundBlinkingIsRegisteredWithOneBus)
{
    DriverRig rig;
    adapter::AdapterConfig blinking = AdapterWithDisks(rig.Dir(), "blink", 1, 1);
    adapter::FaultConfig fault = Fault(Kind::Blink);
    fault.code = 0x2A;
    fault.persistent = true;
    blinking.faults.push_back(fault);
    rig.Add(blinking);
    rig.Add(AdapterWithDisks(rig.Dir(), "good", 1, 1));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.Machine().AdapterCount(), 2u);
    HBA_EXTENSION *hba = rig.Extension(0);
    EXPECT_EQ(GlobalHbaList[0], hba);
    EXPECT_EQ(hba->Flags & 0x1F, HBA_BLINKING | HBA_IOP_STATUS_READ);
    EXPECT_EQ(JexI2oBlinkLED(hba), 0x2Au);
    EXPECT_EQ(hba->HighestTarget, 15u);
    const PORT_CONFIGURATION_INFORMATION &port = rig.Machine().PortConfiguration(0);
    EXPECT_EQ(port.NumberOfBuses, 1);
    EXPECT_EQ(port.MaximumNumberOfTargets, 16);
    EXPECT_EQ(port.NumberOfPhysicalBreaks, 12u);
    EXPECT_FALSE(port.CachesData);
    // The blinking adapter gets no system table; the other one gets both,
    // the last one counting only itself.
    EXPECT_EQ(rig.Trace(0).Count(0xA3), 0u);
    EXPECT_EQ(rig.Trace(1).Count(0xA3), 2u);
    EXPECT_EQ(rig.Extension(1)->AdapterNumber, 1u);
    EXPECT_EQ(rig.Model(1).SystemTable()[0], 1);
    ExpectNoFindings(rig.Machine());
}


struct CountCase {
    OsFlavour os;
    std::size_t adapters;
};

class AdapterCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(AdapterCount, UpToSixteenAreFoundAndAllGetTheFinalTable)
{
    const CountCase c = GetParam();
    DriverRig rig(c.os);
    for (std::size_t i = 0; i < c.adapters; ++i) {
        rig.Add(AdapterWithDisks(rig.Dir(), "a" + std::to_string(i), 1, 1));
    }
    const std::size_t found = c.adapters < 16 ? c.adapters : 16;
    EXPECT_EQ(rig.Load(), found != 0 ? STATUS_SUCCESS : STATUS_DEVICE_DOES_NOT_EXIST);
    ASSERT_EQ(rig.Machine().AdapterCount(), found);
    for (std::size_t i = 0; i < found; ++i) {
        EXPECT_EQ(rig.Extension(i)->AdapterNumber, i);
        EXPECT_EQ(rig.Extension(i)->Flags & HBA_ONLINE, HBA_ONLINE) << "adapter " << i;
        EXPECT_EQ(rig.Model(i).IopState(), 0x08) << "adapter " << i;
        EXPECT_EQ(rig.Trace(i).Count(0xA3), 2u) << "adapter " << i;
        EXPECT_EQ(rig.Model(i).SystemTable()[0], found) << "adapter " << i;
    }
    for (std::size_t i = found; i < c.adapters; ++i) {
        EXPECT_TRUE(rig.Trace(i).Functions().empty()) << "adapter " << i << " was sent messages";
    }
    EXPECT_TRUE(rig.LoggedValues().empty()) << rig.Machine().Log().Format();
    ExpectNoFindings(rig.Machine());
}

INSTANTIATE_TEST_SUITE_P(Counts, AdapterCount,
                         ::testing::Values(CountCase{OsFlavour::WindowsNt, 0}, CountCase{OsFlavour::WindowsNt, 1},
                                           CountCase{OsFlavour::WindowsNt, 2}, CountCase{OsFlavour::WindowsNt, 16},
                                           CountCase{OsFlavour::WindowsNt, 17}, CountCase{OsFlavour::Windows9x, 0},
                                           CountCase{OsFlavour::Windows9x, 1}, CountCase{OsFlavour::Windows9x, 2},
                                           CountCase{OsFlavour::Windows9x, 16}, CountCase{OsFlavour::Windows9x, 17}),
                         [](const ::testing::TestParamInfo<CountCase> &param) {
                             return std::string(param.param.os == OsFlavour::WindowsNt ? "Nt" : "Win9x") +
                                    std::to_string(param.param.adapters);
                         });

TEST(Blink, ASeventeenthAdapterIsNotFoundEvenWhenBlinking)
{
    DriverRig rig;
    for (int i = 0; i < 16; ++i) {
        rig.Add(AdapterWithDisks(rig.Dir(), "a" + std::to_string(i), 1, 0));
    }
    adapter::AdapterConfig blinking = AdapterWithDisks(rig.Dir(), "blink", 1, 0);
    adapter::FaultConfig fault = Fault(Kind::Blink);
    fault.code = 0x11;
    fault.persistent = true;
    blinking.faults.push_back(fault);
    rig.Add(blinking);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    EXPECT_EQ(rig.Machine().AdapterCount(), 16u);
    EXPECT_TRUE(rig.Trace(16).Functions().empty());
    ExpectNoFindings(rig.Machine());
}

// A step of configuration refused: the adapter is not found, the step's
// unique value is logged, and the count of the system table stays what it
// was, so the healthy adapter before it receives a final table of 1.
TEST(Configuration, EachRefusalLogsItsValueAndRestoresTheCount)
{
    struct Case {
        const char *name;
        adapter::FaultConfig fault;
        std::vector<std::uint32_t> logged;
    };
    adapter::FaultConfig no_frame = Fault(Kind::NoFreeFrame);
    no_frame.after_messages = 4;  // status, reset, status, outbound init; then the system table's frame
    no_frame.count = 2;
    const Case cases[] = {
        {"system table refused", Fault(Kind::SysTabRefused), {0x702}},
        {"system enable refused", Fault(Kind::SysEnableRefused), {0x703}},
        {"no frame for the system table", no_frame, {0x704}},
        {"outbound initialisation never completes", Fault(Kind::OutboundInitNever), {0x705}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        rig.Add(AdapterWithDisks(rig.Dir(), "good", 1, 1));
        adapter::AdapterConfig failing = AdapterWithDisks(rig.Dir(), "failing", 1, 1);
        failing.faults.push_back(c.fault);
        rig.Add(failing);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
        EXPECT_EQ(rig.Machine().AdapterCount(), 1u);
        EXPECT_EQ(rig.LoggedValues(), c.logged) << rig.Machine().Log().Format();
        EXPECT_EQ(GlobalHbaList[1], nullptr);
        EXPECT_EQ(GlobalI2oSystemTable[0], 1);
        EXPECT_EQ(rig.Model(0).SystemTable()[0], 1);
        ExpectNoFindings(rig.Machine());
    }
}

TEST(Configuration, AnOperationalIopIsNotReset)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "up", 1, 1);
    config.start_state = adapter::AdapterConfig::StartState::Operational;
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    const std::vector<std::uint8_t> functions = rig.Trace(0).Functions();
    ASSERT_GE(functions.size(), 2u);
    EXPECT_EQ(functions[0], 0xA0);
    EXPECT_EQ(functions[1], 0xA1);
    EXPECT_EQ(rig.Trace(0).Count(0xBD), 0u);
    EXPECT_EQ(rig.Extension(0)->Flags & (HBA_RESET_ACCEPTED | HBA_IOP_STATUS_READ), 0u);
    ExpectNoFindings(rig.Machine());
}

TEST(Configuration, ARefusedResetEndsWithoutAStatusRead)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "refuses", 1, 1);
    config.faults.push_back(Fault(Kind::ResetRefused));
    rig.Add(config);
    EXPECT_EQ(rig.Load(), STATUS_DEVICE_DOES_NOT_EXIST);
    // The first status block shows the IOP still initialising, so it is
    // asked again; after the refused reset nothing more is sent.
    EXPECT_EQ(rig.Trace(0).Functions(), (std::vector<std::uint8_t>{0xA0, 0xA0, 0xBD}));
    EXPECT_TRUE(rig.LoggedValues().empty());
    ExpectNoFindings(rig.Machine());
}

TEST(Configuration, TheMessageSequenceOfAFreshAdapter)
{
    DriverRig rig;
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 2, 1));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    // Status (asked again while the IOP initialises after power-on), reset,
    // status, outbound init, system table, enable; LCT, HRT, LCT, blink
    // bytes, two groups per port; the device list's LCT; NVRAM and hardware
    // page; the port driver's bus scan, whose INQUIRY reaches each of the
    // two disks; the final system table.
    const std::vector<std::uint8_t> expected = {0xA0, 0xA0, 0xBD, 0xA0, 0xA1, 0xA3, 0xD1, 0xA2, 0xA8, 0xA2, 0x06, 0x06,
                                                0x06, 0x06, 0x06, 0xA2, 0xFF, 0xFF, 0xFF, 0xFF, 0xA3};
    EXPECT_EQ(rig.Trace(0).Functions(), expected);
    EXPECT_EQ(rig.Extension(0)->Flags & HBA_RESET_ACCEPTED, HBA_RESET_ACCEPTED);
    ExpectNoFindings(rig.Machine());
}

TEST(Configuration, FrameSizeSetsTheElementLimit)
{
    struct Case {
        std::uint32_t frame_words;
        ULONG elements;
    };
    for (const Case &c : {Case{32, 10}, Case{128, 58}, Case{256, 64}}) {
        DriverRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 1);
        config.frame_size_words = c.frame_words;
        rig.Add(config);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS) << c.frame_words;
        EXPECT_EQ(rig.Extension(0)->MaxSgElements, c.elements) << c.frame_words;
        EXPECT_EQ(rig.Machine().PortConfiguration(0).NumberOfPhysicalBreaks, c.elements - 1) << c.frame_words;
        ExpectNoFindings(rig.Machine());
    }
}

// Scratch in physical runs of one page gives the table reads more elements
// than a 16-word frame holds: the list is cut to fit, and the IOP never sees
// an oversized message.
TEST(Configuration, TableReadsStayInsideSmallFrames)
{
    DriverRig rig;
    rig.config.memory.uncached_run_pages = 1;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 2, 2);
    config.frame_size_words = 16;
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    for (const adapter::TraceEvent &event : rig.Trace(0).Events()) {
        EXPECT_NE(event.kind, adapter::TraceEvent::Kind::FailedMessage) << "failure code " << event.a;
    }
    EXPECT_EQ(rig.Extension(0)->HighestBus, 1u);
    EXPECT_EQ(rig.Extension(0)->DeviceCount, 4u);
    EXPECT_EQ(rig.Extension(0)->MaxSgElements, 2u);
    ExpectNoFindings(rig.Machine());
}

TEST(Ports, BusTypeAndInitiatorIdComeFromThePorts)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 3, 1);
    for (adapter::PortConfig &port : config.ports) {
        port.bus_type = 0x01;
    }
    config.ports[1].initiator_id = 5;
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    HBA_EXTENSION *hba = rig.Extension(0);
    EXPECT_EQ(hba->HighestTarget, 15u);
    EXPECT_EQ(hba->HighestBus, 2u);
    const ULONG targets[3] = {7, 5, 7};
    for (ULONG b = 0; b < 3; ++b) {
        EXPECT_EQ(hba->Ports[b].Target, targets[b]) << "bus " << b;
        EXPECT_EQ(hba->Ports[b].DeviceFlags & (PORT_PRESENT | PORT_WIDE), PORT_PRESENT) << "bus " << b;
        EXPECT_EQ(rig.Machine().PortConfiguration(0).InitiatorBusId[b], static_cast<CCHAR>(targets[b]));
    }
    // No port behind buses 3 to 7. Bring-up disarmed the rescan on them; the
    // port driver's bus scan that follows reached their last target and
    // armed it again.
    for (ULONG b = 3; b < 8; ++b) {
        EXPECT_EQ(hba->Ports[b].DeviceFlags, 0u) << "bus " << b;
    }
    ExpectNoFindings(rig.Machine());

    // One wide port makes the whole adapter offer 32 targets.
    DriverRig wide;
    adapter::AdapterConfig mixed = AdapterWithDisks(wide.Dir(), "b", 2, 0);
    mixed.ports[0].bus_type = 0x01;
    wide.Add(mixed);
    ASSERT_EQ(wide.Load(), STATUS_SUCCESS);
    EXPECT_EQ(wide.Extension(0)->HighestTarget, 31u);
    EXPECT_EQ(wide.Extension(0)->Ports[1].DeviceFlags & PORT_WIDE, PORT_WIDE);
    ExpectNoFindings(wide.Machine());
}

TEST(Ports, TheHrtNumbersTheBusesWhenItIsUsable)
{
    struct Case {
        const char *name;
        std::vector<std::int32_t> hrt_index;  // per port in LCT order
        std::vector<ULONG> bus;               // bus each LCT port gets
    };
    const Case cases[] = {
        {"HRT in LCT order", {-1, -1, -1}, {0, 1, 2}},
        {"HRT lists ports 1 and 0", {1, 0, 2}, {1, 0, 2}},
        {"HRT port index 8: LCT order", {1, 8, 0}, {0, 1, 2}},
        // The buses in use run 0 to the count less one: an HRT that puts a
        // port past them, or lists only some, is not used either.
        {"HRT places a port at bus 5: LCT order", {5, 0, 1}, {0, 1, 2}},
        {"HRT lists one port twice: LCT order", {1, 1, 0}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 3, 0);
        for (std::size_t p = 0; p < 3; ++p) {
            config.ports[p].hrt_index = c.hrt_index[p];
            config.ports[p].initiator_id = static_cast<std::uint32_t>(p + 3);
        }
        rig.Add(config);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
        HBA_EXTENSION *hba = rig.Extension(0);
        for (ULONG p = 0; p < 3; ++p) {
            const DEVICE_RECORD &port = hba->Ports[c.bus[p]];
            EXPECT_EQ(port.Tid, rig.Model(0).PortTid(p)) << "LCT port " << p;
            EXPECT_EQ(port.Bus, c.bus[p]) << "LCT port " << p;
            EXPECT_EQ(port.Target, p + 3) << "LCT port " << p;
            EXPECT_EQ(port.DeviceFlags & PORT_PRESENT, PORT_PRESENT) << "LCT port " << p;
        }
        EXPECT_EQ(hba->HighestBus, 2u) << "ports found minus one, whatever their numbers";
        ExpectNoFindings(rig.Machine());
    }
}

// A port whose HRT entry names channel 1 while channel 0 is empty: it is
// bus 0, the one bus the device scans reach, and a disk added behind it is
// found.
TEST(Ports, ALonePortTheHrtNumbersOneIsBusZero)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 2);
    config.ports[0].hrt_index = 1;
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    HBA_EXTENSION *hba = rig.Extension(0);
    EXPECT_EQ(hba->HighestBus, 0u);
    EXPECT_EQ(hba->Ports[0].Tid, rig.Model(0).PortTid(0));
    ASSERT_NE(rig.AddDisk(0, "added"), 0);
    rig.Machine().Rescan(0);
    rig.Machine().Rescan(0);
    EXPECT_EQ(rig.Machine().Units(0).size(), 3u) << "the added disk is shown";
    ExpectNoFindings(rig.Machine());
}

// An initiator id that is no target of the bus is kept at 7, as a failed
// read keeps it, so that the address the port driver is told and the one
// the device addresses skip agree, and every disk is shown.
TEST(Ports, AnInitiatorIdPastTheTargetsKeepsId7)
{
    for (const std::uint32_t id : {31u, 32u, 0x107u}) {
        SCOPED_TRACE(id);
        DriverRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 8);
        config.ports[0].initiator_id = id;
        rig.Add(config);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
        const ULONG expected = id < 32 ? id : 7;
        EXPECT_EQ(rig.Extension(0)->Ports[0].Target, expected);
        EXPECT_EQ(rig.Machine().PortConfiguration(0).InitiatorBusId[0], static_cast<CCHAR>(expected));
        EXPECT_EQ(rig.Machine().Units(0).size(), 8u);
        ExpectNoFindings(rig.Machine());
    }
}

TEST(Ports, AFailedInitiatorReadKeepsId7)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 2, 0);
    config.ports[0].initiator_id = 5;
    config.ports[1].initiator_id = 6;
    // Status twice, reset, status, outbound init, system table, enable, LCT,
    // HRT, LCT, blink bytes, port 0's bus type: then its initiator read fails.
    adapter::FaultConfig fail;
    fail.kind = adapter::FaultConfig::Kind::FailReply;
    fail.after_messages = 12;
    fail.function = 0x06;
    config.faults.push_back(fail);
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    EXPECT_EQ(rig.Extension(0)->Ports[0].Target, 7u);
    EXPECT_EQ(rig.Extension(0)->Ports[1].Target, 6u);
    EXPECT_EQ(rig.Machine().PortConfiguration(0).InitiatorBusId[0], 7);
    EXPECT_EQ(rig.Machine().PortConfiguration(0).InitiatorBusId[1], 6);
    ExpectNoFindings(rig.Machine());
}

// Rewrites the result block of the n-th UtilParamsGet answer (from 0): its
// BlockStatus, and its BlockSize in words when `block_words` is not 0. The
// field bytes stay as the model wrote them.
struct ParamsBlockOverride : adapter::AnswerHook {
    int read = -1;
    std::uint8_t block_status = 0;
    std::uint16_t block_words = 0;
    int calls = 0;

    void Answer(adapter::AnswerPoint point, std::uint8_t *bytes, std::size_t length) override
    {
        if (point != adapter::AnswerPoint::ParamsResult) {
            return;
        }
        if (calls++ != read || length < 8) {
            return;
        }
        if (block_words != 0) {
            bytes[4] = static_cast<std::uint8_t>(block_words);
            bytes[5] = static_cast<std::uint8_t>(block_words >> 8);
        }
        bytes[6] = block_status;
    }
};

// A parameter block the IOP marks as failed, or one too short for the field
// used, sets nothing: the blink bytes stay unknown, the port stays narrow,
// its initiator id stays 7. The other reads still take their values.
TEST(Ports, AFailedParameterBlockSetsNothing)
{
    enum Read { kNone = -1, kBlink = 0, kBusType = 1, kInitiator = 2 };  // order of the reads
    struct Case {
        const char *name;
        Read read;
        std::uint8_t block_status;
        std::uint16_t block_words;
    };
    const Case cases[] = {
        {"no block changed", kNone, 0, 0},
        {"blink bytes: unknown group", kBlink, 0x07, 0},
        {"blink bytes: block without fields", kBlink, 0, 1},
        {"bus type: unknown group", kBusType, 0x07, 0},
        {"bus type: no such field", kBusType, 0x0A, 0},
        {"bus type: block without fields", kBusType, 0, 1},
        {"initiator id: unknown group", kInitiator, 0x07, 0},
        {"initiator id: no such field", kInitiator, 0x0A, 0},
        {"initiator id: block ends before the field", kInitiator, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParamsBlockOverride hook;
        hook.read = c.read;
        hook.block_status = c.block_status;
        hook.block_words = c.block_words;
        DriverRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 2, 0);
        config.ports[0].bus_type = 0x10;
        config.ports[0].initiator_id = 5;
        config.ports[1].bus_type = 0x01;
        config.ports[1].initiator_id = 6;
        rig.Add(config);
        rig.Model(0).SetAnswerHook(&hook);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
        ASSERT_EQ(hook.calls, 5) << "blink bytes and two groups per port";
        HBA_EXTENSION *hba = rig.Extension(0);
        const PUCHAR blink = c.read == kBlink ? nullptr : hba->MessageUnitBase + config.status_area_offset + 8;
        EXPECT_EQ(hba->BlinkCode, blink);
        EXPECT_EQ(hba->BlinkSignature, c.read == kBlink ? nullptr : blink + 1);
        EXPECT_EQ(hba->Ports[0].DeviceFlags & PORT_WIDE, c.read == kBusType ? 0u : PORT_WIDE);
        EXPECT_EQ(hba->HighestTarget, c.read == kBusType ? 15u : 31u);
        const ULONG target = c.read == kInitiator ? 7 : 5;
        EXPECT_EQ(hba->Ports[0].Target, target);
        EXPECT_EQ(rig.Machine().PortConfiguration(0).InitiatorBusId[0], static_cast<CCHAR>(target));
        EXPECT_EQ(hba->Ports[1].Target, 6u);
        EXPECT_EQ(hba->Ports[1].DeviceFlags & PORT_WIDE, 0u);
        EXPECT_TRUE(rig.LoggedValues().empty()) << rig.Machine().Log().Format();
        ExpectNoFindings(rig.Machine());
        rig.Model(0).SetAnswerHook(nullptr);
    }
}

// The HRT read goes unanswered: 0x707 is logged, the ports are numbered in
// LCT order, and the internal context serves the next messages.
TEST(Ports, AnUnansweredHrtReadNumbersPortsInLctOrder)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 2, 1);
    config.ports[0].hrt_index = 1;
    config.ports[1].hrt_index = 0;
    adapter::FaultConfig drop;
    drop.kind = adapter::FaultConfig::Kind::DropReply;
    drop.function = 0xA8;
    config.faults.push_back(drop);
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    HBA_EXTENSION *hba = rig.Extension(0);
    EXPECT_EQ(hba->Ports[0].Tid, rig.Model(0).PortTid(0));
    EXPECT_EQ(hba->Ports[1].Tid, rig.Model(0).PortTid(1));
    EXPECT_EQ(hba->DeviceCount, 2u);
    EXPECT_EQ(hba->ActiveCount, 0u);
    EXPECT_EQ(rig.LoggedValues(), (std::vector<std::uint32_t>{0x707}));
    ExpectNoFindings(rig.Machine());
}

TEST(Ports, TenPortsGiveEightBuses)
{
    DriverRig rig;
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 10, 0));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    HBA_EXTENSION *hba = rig.Extension(0);
    EXPECT_EQ(hba->HighestBus, 7u);
    for (ULONG b = 0; b < 8; ++b) {
        EXPECT_EQ(hba->Ports[b].Tid, rig.Model(0).PortTid(b)) << "bus " << b;
    }
    // Two groups for each of the eight ports taken, none for the rest.
    EXPECT_EQ(rig.Trace(0).Count(0x06), 1u + 2 * 8);
    ExpectNoFindings(rig.Machine());
}

TEST(Settings, NvramAndHardwarePageSetTheFlags)
{
    struct Case {
        const char *name;
        bool no_flush, no_fua, option, quiesce;
        std::uint32_t cache_mb;
        ULONG expected;  // of 0x40, 0x80, 0x800, 0x1000 and 0x4
    };
    const Case cases[] = {
        {"defaults", false, false, false, true, 64, HBA_QUIESCE_ALLOWED | HBA_CACHES_DATA},
        {"byte 0x3D = 0x18", true, true, false, true, 64, HBA_NO_FLUSH | HBA_NO_FUA | HBA_QUIESCE_ALLOWED | HBA_CACHES_DATA},
        {"byte 0x3A bit 3", false, false, true, false, 64, HBA_NVRAM_OPTION | HBA_CACHES_DATA},
        {"no cache memory", false, false, false, false, 0, 0},
    };
    for (const Case &c : cases) {
        DriverRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 0);
        config.nvram.no_flush = c.no_flush;
        config.nvram.no_fua = c.no_fua;
        config.nvram.option_32_08 = c.option;
        config.hardware.quiesce_allowed = c.quiesce;
        config.hardware.cache_mb = c.cache_mb;
        rig.Add(config);
        ASSERT_EQ(rig.Load(), STATUS_SUCCESS) << c.name;
        const ULONG mask = HBA_NO_FLUSH | HBA_NO_FUA | HBA_NVRAM_OPTION | HBA_QUIESCE_ALLOWED | HBA_CACHES_DATA;
        EXPECT_EQ(rig.Extension(0)->Flags & mask, c.expected) << c.name;
        EXPECT_EQ(rig.Machine().PortConfiguration(0).CachesData, c.cache_mb != 0 ? TRUE : FALSE) << c.name;
        ExpectNoFindings(rig.Machine());
    }
}

// The IOP rejects the MODE SENSE with a failed-message reply: the frame it
// kept goes back as a NOP, no flag changes, and the hardware page is still
// read.
TEST(Settings, ARejectedModeSenseChangesNoFlag)
{
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 0);
    config.nvram.no_flush = true;
    config.hardware.cache_mb = 0;
    adapter::FaultConfig refuse = Fault(Kind::FailReply);
    refuse.function = 0xFF;
    config.faults.push_back(refuse);
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    HBA_EXTENSION *hba = rig.Extension(0);
    EXPECT_EQ(hba->Flags & HBA_NO_FLUSH, 0u);
    EXPECT_EQ(hba->Flags & HBA_CACHES_DATA, 0u);
    EXPECT_EQ(hba->ActiveCount, 0u);
    EXPECT_EQ(hba->ActiveListHead, nullptr);
    const std::vector<std::uint8_t> functions = rig.Trace(0).Functions();
    const std::vector<std::uint8_t> tail(functions.end() - 4, functions.end());
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{0xFF, 0x00, 0xFF, 0xA3}));
    EXPECT_TRUE(rig.LoggedValues().empty()) << rig.Machine().Log().Format();
    ExpectNoFindings(rig.Machine());
}

}  // namespace
}  // namespace jexi2o::test
