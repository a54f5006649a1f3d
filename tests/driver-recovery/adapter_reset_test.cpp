// The adapter reset: at once when forced, or when nothing is in flight and
// the class driver agrees; deferred to the timer otherwise; the class
// driver's events around it; re-initialisation through the bring-up
// routines with every device at its old address.
#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;

struct Snapshot {
    ULONG flags = 0;
    ULONG timer_interval = 0;
    ULONG timer_ticks = 0;
    ULONG result = 99;
};

TEST(ResetAdapter, ImmediateOrDeferred)
{
    struct Case {
        const char *name;
        ULONG force;
        ULONG may_reset;  // the class driver's answer to event 2
        bool reset_refused;
        ULONG result;
        std::vector<ULONG> events;
        bool deferred;
    };
    const Case cases[] = {
        {"forced", 1, 1, false, 0, {0, 2, 1}, false},
        {"not forced, class driver agrees", 0, 0, false, 0, {0, 2, 1}, false},
        {"not forced, class driver holds it back", 0, 1, false, 0, {0, 2}, true},
        {"forced, IOP refuses the reset", 1, 0, true, 1, {0, 2, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        rig.LoadOne(1, 2);
        ClassDriver driver;
        driver.may_reset = c.may_reset;
        rig.Register(driver);
        rig.StopTimer();
        const std::size_t resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
        if (c.reset_refused) {
            adapter::FaultConfig fault;
            fault.kind = adapter::FaultConfig::Kind::ResetRefused;
            rig.Model(0).InjectFault(fault);
        }
        DEVICE_RECORD *table_before[2] = {};
        Snapshot after;
        rig.Run([&](HBA_EXTENSION *hba) {
            table_before[0] = hba->DeviceTable[0][0];
            table_before[1] = hba->DeviceTable[0][1];
            after.result = JexI2oResetAdapter(hba, c.force);
            after.flags = hba->Flags;
            after.timer_interval = hba->TimerInterval;
            after.timer_ticks = hba->TimerTicks;
        });
        EXPECT_EQ(after.result, c.result);
        EXPECT_EQ(driver.events, c.events);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - resets_at_load, c.deferred ? 0u : 1u);
        if (c.deferred) {
            EXPECT_EQ(after.flags & (HBA_RESETTING | HBA_RESET_PENDING), HBA_RESETTING | HBA_RESET_PENDING);
            EXPECT_EQ(after.timer_interval, JEX_TIMER_RESET_INTERVAL);
            EXPECT_EQ(after.timer_ticks, 0u);
        } else {
            EXPECT_EQ(after.flags & (HBA_RESETTING | HBA_RESET_PENDING), 0u);
            rig.Run([&](HBA_EXTENSION *hba) {
                EXPECT_EQ(hba->DeviceTable[0][0], table_before[0]) << "device keeps its address";
                EXPECT_EQ(hba->DeviceTable[0][1], table_before[1]) << "device keeps its address";
                EXPECT_EQ(hba->Flags & HBA_BLINKING, 0u) << "only the recovery SRBs mark the adapter blinking";
            });
        }
        if (c.deferred) {
            // The timer was never started before; the deferral starts it,
            // and the reset follows at the latest after 30 one-second ticks.
            rig.Machine().RunFor(33 * kSecond);
            EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - resets_at_load, 1u);
            EXPECT_EQ(driver.events.back(), 1u);
            rig.Run([](HBA_EXTENSION *hba) {
                EXPECT_EQ(hba->Flags & (HBA_RESETTING | HBA_RESET_PENDING), 0u);
                EXPECT_EQ(hba->TimerInterval, JEX_TIMER_INTERVAL);
            });
        }
        ExpectNoFindings(rig.Machine());
    }
}

// A reset the IOP refuses leaves it carrying its messages: the request in
// flight is not failed, and its own reply completes it once (failed, its
// context would be the next request's, and the reply that one's).
TEST(ResetAdapter, ARefusedResetFailsNothingTheIopStillCarries)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    rig.StopTimer();
    adapter::FaultConfig delay;
    delay.kind = adapter::FaultConfig::Kind::DelayReply;
    delay.function = I2O_PRIVATE_MESSAGE;
    delay.delay_ns = 3 * kSecond;
    rig.Model(0).InjectFault(delay);
    adapter::FaultConfig refuse;
    refuse.kind = adapter::FaultConfig::Kind::ResetRefused;
    rig.Model(0).InjectFault(refuse);
    Completions done;
    Request read;
    std::vector<std::uint8_t> block(512);
    rig.SubmitRead(read, block.data(), done);
    ULONG result = 99;
    rig.Run([&](HBA_EXTENSION *hba) {
        result = JexI2oResetAdapter(hba, 1);
        EXPECT_EQ(hba->ActiveCount, 1u) << "the request the IOP carries was taken off";
    });
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(done.statuses[&read.srb].empty()) << "failed though the IOP still carries it";
    rig.Machine().RunFor(5 * kSecond);
    EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_SUCCESS});
    rig.Run([](HBA_EXTENSION *hba) {
        EXPECT_EQ(hba->LateReplies, 0u);
        EXPECT_EQ(hba->ActiveCount, 0u);
    });
    ExpectNoFindings(rig.Machine());
}

// A deferred reset that a forced one overtakes (HwResetBus, for a request
// whose reply was lost): the class driver hears of one reset (0, then 1),
// and the timer goes back to its 30-second period.
TEST(ResetAdapter, AForcedResetEndsADeferredOne)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    ClassDriver driver;
    rig.Register(driver);
    adapter::FaultConfig drop;
    drop.kind = adapter::FaultConfig::Kind::DropReply;
    drop.function = I2O_PRIVATE_MESSAGE;
    drop.count = 1;
    rig.Model(0).InjectFault(drop);
    Completions done;
    Request read;
    std::vector<std::uint8_t> block(512);
    rig.SubmitRead(read, block.data(), done, 0, 0, 5);
    rig.Machine().RunFor(kSecond / 2);
    rig.Run([](HBA_EXTENSION *hba) {
        ASSERT_EQ(hba->ActiveCount, 1u);
        EXPECT_EQ(JexI2oResetAdapter(hba, 0), 0u);
        EXPECT_NE(hba->Flags & HBA_RESET_PENDING, 0u) << "deferred: a request is in flight";
    });
    // Timeouts at 5 s and 10 s: a bus reset, then the forced adapter reset.
    rig.Machine().RunFor(12 * kSecond);
    EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_BUS_RESET});
    EXPECT_EQ(driver.events, (std::vector<ULONG>{0, 1}));
    rig.Run([](HBA_EXTENSION *hba) {
        EXPECT_EQ(hba->Flags & (HBA_RESETTING | HBA_RESET_PENDING), 0u);
        EXPECT_EQ(hba->TimerInterval, JEX_TIMER_INTERVAL);
    });
    rig.Machine().RunFor(60 * kSecond);  // past the tick set before
    const std::uint64_t calls_before = rig.Machine().Stats(0).timer.count;
    rig.Machine().RunFor(60 * kSecond);
    EXPECT_LE(rig.Machine().Stats(0).timer.count - calls_before, 2u) << "the timer still runs every second";
    ExpectNoFindings(rig.Machine());
}

// A class driver that never answers event 2 with 0: the deferred reset
// happens at the thirtieth one-second tick, not before; event 2 is asked at
// every tick, event 1 follows the reset, and the timer goes back to 30 s.
TEST(ResetAdapter, ClassDriverThatNeverAgrees)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    ClassDriver driver;
    driver.may_reset = 7;
    driver.machine = &rig.Machine();
    rig.Register(driver);
    const std::size_t resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
    rig.Run([](HBA_EXTENSION *hba) { EXPECT_EQ(JexI2oResetAdapter(hba, 0), 0u); });
    // The tick scheduled before the deferral comes within 30 s; then one a
    // second.
    rig.Machine().RunFor(30 * kSecond + 29 * kSecond);
    EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET), resets_at_load) << "reset before the thirtieth tick";
    rig.Machine().RunFor(3 * kSecond);
    EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET), resets_at_load + 1);
    std::vector<ULONG> expected{0};
    expected.insert(expected.end(), 1 + 31, 2);  // at the deferral, then at each of 31 ticks
    expected.push_back(1);
    ASSERT_EQ(driver.events, expected);
    for (std::size_t i = 3; i + 1 < driver.times.size(); ++i) {  // the event-2 answers of the ticks
        EXPECT_GE(driver.times[i] - driver.times[i - 1], kSecond) << "event " << i << " came too early";
    }
    EXPECT_GE(driver.times[driver.times.size() - 2] - driver.times[2], 30 * kSecond) << "the reset came before 30 one-second ticks";
    // Back to 30 s: no event in the next 29 s.
    rig.Machine().RunFor(29 * kSecond);
    EXPECT_EQ(driver.events, expected);
    ExpectNoFindings(rig.Machine());
}

// A deferral while the timer already runs keeps the tick that is scheduled:
// it comes after the old 30-second interval, and the 1-second ticks follow.
TEST(ResetAdapter, DeferralWaitsForTheScheduledTick)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    ClassDriver driver;
    driver.may_reset = 1;
    rig.Register(driver);
    rig.StartTimer();
    rig.Run([](HBA_EXTENSION *hba) { EXPECT_EQ(JexI2oResetAdapter(hba, 0), 0u); });
    rig.Machine().RunFor(28 * kSecond);
    EXPECT_EQ(driver.events, (std::vector<ULONG>{0, 2})) << "a tick came before the scheduled one";
    driver.may_reset = 0;
    rig.Machine().RunFor(3 * kSecond);
    EXPECT_EQ(driver.events, (std::vector<ULONG>{0, 2, 2, 1}));
    ExpectNoFindings(rig.Machine());
}

// A reset that cuts a device scan short clears the scan's busy marks on
// every bus, so unmapped INQUIRYs there stop answering BUSY.
TEST(ResetAdapter, ClearsTheMarksOfAScanItCutShort)
{
    RecoveryRig rig;
    rig.LoadOne(2, 1);
    rig.Run([](HBA_EXTENSION *hba) {
        hba->Ports[0].DeviceFlags |= PORT_SCAN_ACTIVE;
        hba->Ports[1].DeviceFlags |= PORT_SCAN_ACTIVE;
        EXPECT_EQ(JexI2oResetAdapter(hba, 1), 0u);
        for (ULONG bus = 0; bus < JEX_MAX_BUSES; ++bus) {
            EXPECT_EQ(hba->Ports[bus].DeviceFlags & PORT_SCAN_ACTIVE, 0u) << "bus " << bus;
            EXPECT_NE(hba->Ports[bus].DeviceFlags & PORT_RESCAN_DISARMED, 0u) << "bus " << bus;
        }
        EXPECT_EQ(hba->Uncached->InternalBusy, 0u);
    });
    ExpectNoFindings(rig.Machine());
}

}  // namespace
}  // namespace jexi2o::test
