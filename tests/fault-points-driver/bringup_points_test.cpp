// Every message of driver start in turn, on the NT and the Windows 95/98
// path, for an IOP that starts from power on and for one the system BIOS
// left operational: DriverEntry, JexI2oFindAdapter (status, reset, outbound
// queue, system table, enable, the configuration reads, the device list,
// NVRAM and hardware page), HwInitialize and the port driver's bus scan,
// and the final system table. For each message N and each fault kind, the
// run must end as driver start ends when that step fails: the adapter found
// or not, DriverEntry's status, the unique values in the event log, the
// number of entries of the system table, and the disks the bus scan shows.
//
// The expectation of each point comes from the table below, written from
// what each step of bring-up does when its message gets no frame, no reply
// or a failed-message reply; the reference run is checked against the
// table's message sequence first, so a point is always judged by the step
// it hit.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "tests/driver/rig.h"
#include "tests/fault-points-driver/fault_points.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;
// The longest fault point waits 40 s for a status block and then gives up;
// everything together stays far below this.
constexpr scsiport::Nanoseconds kVirtualLimit = 600 * kSecond;

// Whom a message of bring-up is addressed to.
enum class To { Iop, Port, Disk0, Disk1 };

// How bring-up ends.
struct Outcome {
    bool found = true;
    std::vector<std::uint32_t> log;
    int disks = 2;      // disks the bus scan shows; -1: one or both
    bool open = false;  // a request of the bus scan, which the port driver times out (LostRequestReply)
};

const Outcome kNormal{};
Outcome Logged(std::vector<std::uint32_t> log) { return {true, std::move(log), 2, false}; }
Outcome NotFound(std::vector<std::uint32_t> log) { return {false, std::move(log), 0, false}; }
Outcome Disks(int disks, std::vector<std::uint32_t> log = {}) { return {true, std::move(log), disks, false}; }
const Outcome kRequestLost{true, {}, -1, true};

// One step of bring-up: its message and what a fault there ends in.
struct Step {
    const char *name;
    std::uint8_t function;
    To to;
    Outcome no_frame, lost, failed;
    bool lost_form = true;  // false: the model cannot lose this message's answer
};

// Driver start on one adapter (one port, two disks) that comes out of power
// on still initialising, or that the system BIOS left operational. Waits
// before a frame or status arrives are retried (status and reset read the
// queue and the status again), a missing status block after the reset
// fails initialisation (the candidate is not found and nothing is logged),
// the configuration steps log what failed, and the reads after
// configuration only lose what they would have read.
std::vector<Step> BringUpSteps(adapter::AdapterConfig::StartState start)
{
    std::vector<Step> steps = {
        // JexI2oCheckAdapterOperational: the first status still shows the
        // IOP initialising, so another is asked for.
        {"status-get, IOP initialising", 0xA0, To::Iop, kNormal, kNormal, kNormal},
        {"status-get, IOP in reset", 0xA0, To::Iop, kNormal, kNormal, kNormal},
        // JexI2oInitalizeAdapter. A failed-message reply can go nowhere
        // before the outbound queue exists, so the status never comes.
        {"iop-reset", 0xBD, To::Iop, kNormal, {}, NotFound({}), false},
        {"status-get after the reset", 0xA0, To::Iop, kNormal, NotFound({}), NotFound({})},
        // JexI2oConfigureAdapter.
        {"outbound-init", 0xA1, To::Iop, NotFound({0x705}), NotFound({0x705}), NotFound({0x705})},
        {"systab-set", 0xA3, To::Iop, NotFound({0x704}), NotFound({0x707, 0x702}), NotFound({0x702})},
        {"sys-enable", 0xD1, To::Iop, NotFound({0x704}), NotFound({0x707, 0x703}), NotFound({0x703})},
        // JexI2oConfigurePortDevices.
        {"lct-notify, first", 0xA2, To::Iop, kNormal, Logged({0x707}), kNormal},
        {"hrt-get", 0xA8, To::Iop, kNormal, Logged({0x707}), kNormal},
        {"lct-notify, ports", 0xA2, To::Iop, Logged({0x704}), Logged({0x707}), kNormal},
        {"params-get 0x8000", 0x06, To::Iop, kNormal, Logged({0x707}), kNormal},
        {"params-get 0x0000", 0x06, To::Port, kNormal, Logged({0x707}), kNormal},
        {"params-get 0x0200", 0x06, To::Port, Logged({0x704}), Logged({0x707}), kNormal},
        // JexI2oBuildDeviceList: without the LCT no device gets an address.
        {"lct-notify, devices", 0xA2, To::Iop, Disks(0), Disks(0, {0x707}), Disks(0)},
        // JexI2oGetNvramSettings, JexI2oGetHardwareParameters.
        {"nvram", 0xFF, To::Iop, Logged({0x704}), Logged({0x707}), kNormal},
        {"hardware-page", 0xFF, To::Iop, Logged({0x704}), Logged({0x707}), kNormal},
        // The port driver's bus scan: BUSY is sent again; a failed-message
        // reply is SELECTION_TIMEOUT, so that disk is not shown.
        {"inquiry, disk 0", 0xFF, To::Disk0, kNormal, kRequestLost, Disks(1)},
        {"inquiry, disk 1", 0xFF, To::Disk1, kNormal, kRequestLost, Disks(1)},
        // DriverEntry: the final system table; its result does not matter.
        {"systab-set, final", 0xA3, To::Iop, kNormal, Logged({0x707}), kNormal},
    };
    if (start == adapter::AdapterConfig::StartState::Operational) {
        // No reset: configuration follows the first status. Without that
        // status the IOP is reset as one that is not operational, and the
        // start goes on as from power on.
        steps.erase(steps.begin(), steps.begin() + 4);
        steps.insert(steps.begin(), {"status-get, IOP operational", 0xA0, To::Iop, kNormal, kNormal, kNormal});
    }
    return steps;
}

struct RunResult {
    ULONG status = 0;
    bool found = false;
    std::vector<std::uint32_t> log;
    int disks = 0;
    std::uint8_t system_table_entries = 0;
    std::size_t findings = 0;
    std::string findings_text, log_text;
    scsiport::Nanoseconds end = 0;
    std::vector<TakenMessage> messages;
    std::uint16_t port_tid = 0, disk_tids[2] = {};
    std::uint64_t failed_messages = 0, replies_dropped = 0;
};

// True when a run shows that its fault did something: a failed-message
// reply, a reply dropped, other messages, other timing or another log.
bool Struck(const RunResult &run, const RunResult &reference)
{
    return run.failed_messages != 0 || run.replies_dropped != 0 || run.end != reference.end ||
           run.messages.size() != reference.messages.size() || run.log != reference.log;
}

RunResult RunBringUp(scsiport::OsFlavour os, adapter::AdapterConfig::StartState start,
                     const std::vector<adapter::FaultConfig> &faults)
{
    RunResult r;
    DriverRig rig(os);
    rig.config.shutdown_disks = false;  // the run is bring-up alone
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 2);
    config.start_state = start;
    config.faults = faults;
    rig.Add(config);
    r.status = rig.Load();
    r.found = rig.Machine().AdapterCount() == 1;
    if (r.found) {
        for (const scsiport::FoundUnit &unit : rig.Machine().Units(0)) {
            r.disks += (unit.inquiry[0] & 0x1F) == 0 ? 1 : 0;  // direct access, not the pseudo device
        }
    }
    r.system_table_entries = GlobalI2oSystemTable[0];
    r.log = rig.LoggedValues();
    r.log_text = rig.Machine().Log().Format();
    r.end = rig.Machine().Now();
    r.messages = TakenMessages(rig.Trace(0).Events());
    r.failed_messages = rig.Model(0).Stats().failed_messages;
    for (const adapter::TraceEvent &event : rig.Trace(0).Events()) {
        r.replies_dropped += event.kind == adapter::TraceEvent::Kind::ReplyDropped ? 1 : 0;
    }
    r.port_tid = rig.Model(0).PortTid(0);
    r.disk_tids[0] = rig.Model(0).DeviceTid("a-p0-d0");
    r.disk_tids[1] = rig.Model(0).DeviceTid("a-p0-d1");
    rig.Machine().Shutdown();
    r.findings = rig.Machine().Findings().Count();
    r.findings_text = rig.Machine().Findings().Format();
    return r;
}

std::uint32_t TidOf(const RunResult &r, To to)
{
    switch (to) {
    case To::Iop: return 0;
    case To::Port: return r.port_tid;
    case To::Disk0: return r.disk_tids[0];
    case To::Disk1: return r.disk_tids[1];
    }
    return 0xFFFF;
}

const Outcome *Expected(const Step &step, PointKind kind)
{
    switch (kind) {
    case PointKind::NoFreeFrame: return &step.no_frame;
    case PointKind::LostReply: return step.lost_form ? &step.lost : nullptr;
    case PointKind::FailedMessage: return &step.failed;
    }
    return nullptr;
}

// Compares one run with what its point must end in.
void ExpectOutcome(const RunResult &r, const Outcome &want, const std::string &point)
{
    SCOPED_TRACE(point);
    EXPECT_EQ(r.findings, 0u) << r.findings_text;
    EXPECT_LT(r.end, kVirtualLimit) << "bring-up took too long";
    EXPECT_EQ(r.found, want.found);
    EXPECT_EQ(r.status, want.found ? STATUS_SUCCESS : STATUS_DEVICE_DOES_NOT_EXIST);
    EXPECT_EQ(r.system_table_entries, want.found ? 1 : 0);
    EXPECT_EQ(r.log, want.log) << r.log_text;
    if (want.disks >= 0) {
        EXPECT_EQ(r.disks, want.disks);
    } else {
        EXPECT_TRUE(r.disks == 1 || r.disks == 2) << r.disks << " disks";
    }
}

// What a point ended in, for the loop's summary line.
std::string Describe(const Outcome &want)
{
    if (!want.found) {
        return "not-found";
    }
    std::string s = want.log.empty() ? "found" : "found-logged";
    if (want.disks >= 0 && want.disks != 2) {
        s += "-" + std::to_string(want.disks) + "-disks";
    }
    return s;
}

using Start = adapter::AdapterConfig::StartState;

// A fault kind of the loop; the lost replies of the bus scan's requests are
// a case of their own.
struct KindCase {
    PointKind kind;
    bool requests;
};
void PrintTo(const KindCase &c, std::ostream *out)
{
    *out << PointKindName(c.kind) << (c.requests ? " of requests" : "");
}
using Param = std::tuple<scsiport::OsFlavour, Start, KindCase>;

class BringUpPoints : public ::testing::TestWithParam<Param> {};

TEST_P(BringUpPoints, EndAsTheirStepSays)
{
    const auto [os, start, kind_case] = GetParam();
    const PointKind kind = kind_case.kind;
    const bool requests = kind_case.requests;
    const RunResult reference = RunBringUp(os, start, {});
    const std::vector<Step> steps = BringUpSteps(start);
    ASSERT_EQ(reference.messages.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ASSERT_EQ(reference.messages[i].function, steps[i].function) << "message " << i + 1 << ": " << steps[i].name;
        ASSERT_EQ(reference.messages[i].target, TidOf(reference, steps[i].to))
            << "message " << i + 1 << ": " << steps[i].name;
    }
    ExpectOutcome(reference, kNormal, "reference run");

    LoopTally tally;
    tally.name = std::string("bring-up ") + (os == scsiport::OsFlavour::WindowsNt ? "nt " : "win9x ") +
                 (start == Start::Reset ? "from-reset " : "operational ") + PointKindName(kind) +
                 (requests ? " of requests" : "");
    // Every message, then one past the last: the fault then never strikes.
    for (std::size_t n = 1; n <= steps.size() + 1; ++n) {
        const bool past = n > steps.size();
        const Outcome *want = past ? &kNormal : Expected(steps[n - 1], kind);
        adapter::FaultConfig fault;
        const bool formed = past ? FaultAt(kind, reference.messages, reference.messages.size(), &fault)
                                 : FaultAt(kind, reference.messages, n, &fault);
        if (past) {
            // Aimed past the end of the run.
            fault.after_messages = reference.messages.size();
            fault.function = 0;
            fault.at_ns = reference.messages.back().time + 1;  // after the last message
        }
        if (!formed || want == nullptr) {
            tally.not_injectable += requests ? 0 : 1;
            continue;
        }
        if (want->open != requests) {
            continue;  // the other case's point
        }
        const std::string point = "point " + std::to_string(n) + " (" + (past ? "past the end" : steps[n - 1].name) +
                                  "), " + PointKindName(kind);
        AnnouncePoint(point);
        const RunResult run = RunBringUp(os, start, {fault});
        ExpectOutcome(run, *want, point);
        // The fault struck, and only past the end did it not. A reset's
        // frame is looked for in back-to-back reads, so two empty ones
        // leave no trace but the reads.
        const bool unseen = kind == PointKind::NoFreeFrame && !past && steps[n - 1].function == I2O_EXEC_IOP_RESET;
        EXPECT_EQ(Struck(run, reference), !past && !unseen) << point;
        // Up to message N the run is the reference run.
        for (std::size_t i = 0; i + 1 < n && i < run.messages.size(); ++i) {
            ASSERT_EQ(run.messages[i].function, reference.messages[i].function) << point << ": message " << i + 1;
        }
        tally.Count(Describe(*want));
    }
    tally.Print();
}

// The comparison a loop relies on fails when a point ends otherwise than
// its step says: ExecSysTabSet without a frame is not a normal start.
TEST(BringUpPointsCheck, CatchesAPointThatEndsOtherwise)
{
    const std::vector<Step> steps = BringUpSteps(Start::Reset);
    const RunResult reference = RunBringUp(scsiport::OsFlavour::WindowsNt, Start::Reset, {});
    adapter::FaultConfig fault;
    ASSERT_EQ(steps[5].function, I2O_EXEC_SYS_TAB_SET);
    ASSERT_TRUE(FaultAt(PointKind::NoFreeFrame, reference.messages, 6, &fault));
    const RunResult run = RunBringUp(scsiport::OsFlavour::WindowsNt, Start::Reset, {fault});
    ExpectOutcome(run, steps[5].no_frame, "systab-set without a frame");
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        ExpectOutcome(run, kNormal, "systab-set judged as a normal start");
    }
    // Found, status, system table entries, log and disks all differ.
    EXPECT_EQ(failures.size(), 5);
}

std::string ParamName(const ::testing::TestParamInfo<Param> &info)
{
    const auto [os, start, kind_case] = info.param;
    std::string name = os == scsiport::OsFlavour::WindowsNt ? "Nt" : "Win9x";
    name += start == Start::Reset ? "FromReset" : "Operational";
    switch (kind_case.kind) {
    case PointKind::NoFreeFrame: return name + "NoFreeFrame";
    case PointKind::LostReply: return name + (kind_case.requests ? "LostRequestReply" : "LostReply");
    case PointKind::FailedMessage: return name + "FailedMessage";
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BringUpPoints,
                         ::testing::Combine(::testing::Values(scsiport::OsFlavour::WindowsNt,
                                                              scsiport::OsFlavour::Windows9x),
                                            ::testing::Values(Start::Reset, Start::Operational),
                                            ::testing::Values(KindCase{PointKind::NoFreeFrame, false},
                                                              KindCase{PointKind::LostReply, false},
                                                              KindCase{PointKind::LostReply, true},
                                                              KindCase{PointKind::FailedMessage, false})),
                         ParamName);

}  // namespace
}  // namespace jexi2o::test
