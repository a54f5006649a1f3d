// A request whose reply never comes, recovered by the port driver alone: it
// times the request out and calls HwResetBus, which resets the SCSI bus; a
// request still in flight at the next timeout (or a bus reset that was not
// answered) makes HwResetBus reset the adapter, which completes the request
// once with SRB_STATUS_BUS_RESET, and new requests flow again after the
// reset hold. A reply that is only late is waited for.
#include <algorithm>

#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;
constexpr ULONG kTimeout = 5;  // seconds, the read's TimeOutValue

adapter::FaultConfig Fault(adapter::FaultConfig::Kind kind, std::uint8_t function, scsiport::Nanoseconds delay = 0)
{
    adapter::FaultConfig fault;
    fault.kind = kind;
    fault.function = function;
    fault.count = 1;
    fault.delay_ns = delay;
    return fault;
}

TEST(LostReply, EndsInAnAdapterResetOnTheNextTimeout)
{
    using Kind = adapter::FaultConfig::Kind;
    struct Case {
        const char *name;
        std::vector<adapter::FaultConfig> faults;
        UCHAR status;                // of the read
        std::size_t bus_resets;      // HBA bus reset messages the adapter took
        std::size_t iop_resets;      // ExecIopReset messages after the load
        ULONG within;                // completes within this many timeouts and one reset
    };
    const Case cases[] = {
        {"read's reply lost", {Fault(Kind::DropReply, I2O_PRIVATE_MESSAGE)}, SRB_STATUS_BUS_RESET, 1, 1, 2},
        {"read's and bus reset's replies lost",
         {Fault(Kind::DropReply, I2O_PRIVATE_MESSAGE), Fault(Kind::DropReply, I2O_HBA_BUS_RESET)},
         SRB_STATUS_BUS_RESET, 1, 1, 2},
        {"read's reply late, after the bus reset",
         {Fault(Kind::DelayReply, I2O_PRIVATE_MESSAGE, (kTimeout + 4) * kSecond)}, SRB_STATUS_SUCCESS, 1, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        rig.LoadOne(1, 1);
        const std::size_t iop_resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
        for (const adapter::FaultConfig &fault : c.faults) {
            rig.Model(0).InjectFault(fault);
        }
        Completions done;
        Request read;
        std::vector<std::uint8_t> block(512);
        MakeReadWrite(read, false, 0, 0, 0, 1, block.data());
        read.srb.TimeOutValue = kTimeout;
        const scsiport::Nanoseconds start = rig.Machine().Now();
        ASSERT_TRUE(rig.Machine().Submit(0, &read.srb, Completions::Done, &done));
        rig.Machine().RunFor(kSecond / 100);
        scsiport::Nanoseconds took = 0;
        for (int step = 0; step < 100 && done.statuses[&read.srb].empty(); ++step) {
            rig.Machine().RunFor(kSecond / 2);
            took = rig.Machine().Now() - start;
        }
        EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{c.status});
        EXPECT_LE(took, (c.within * kTimeout + 4) * kSecond) << "longer than its timeouts and one reset";
        EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET).size(), c.bus_resets);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - iop_resets_at_load, c.iop_resets);

        // The port driver sends requests again once the reset hold is over,
        // though no completion said NextRequest after the adapter reset.
        Completions next_done;
        Request next;
        MakeReadWrite(next, false, 0, 0, 1, 1, block.data());
        next.srb.TimeOutValue = kTimeout;
        ASSERT_TRUE(rig.Machine().Submit(0, &next.srb, Completions::Done, &next_done));
        rig.Machine().RunFor(2 * kTimeout * kSecond);
        EXPECT_EQ(next_done.statuses[&next.srb], std::vector<UCHAR>{SRB_STATUS_SUCCESS});
        EXPECT_EQ(done.statuses[&read.srb].size(), 1u) << "completed twice";
        rig.Run([](HBA_EXTENSION *hba) {
            EXPECT_EQ(hba->ActiveCount, 0u);
            EXPECT_EQ(hba->Uncached->InternalBusy, 0u);
        });
        ExpectNoFindings(rig.Machine());
    }
}

// A bus reset whose reply is lost keeps the internal context: the next
// HwResetBus is refused as before, and the one after it resets the adapter,
// which frees the internal context for bus resets and device scans again.
TEST(LostReply, UnansweredBusResetEndsInAnAdapterReset)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    const std::size_t iop_resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
    rig.Model(0).InjectFault(Fault(adapter::FaultConfig::Kind::DropReply, I2O_HBA_BUS_RESET));
    const BOOLEAN expected[] = {TRUE, FALSE, TRUE, TRUE};
    const std::size_t iop_resets[] = {0, 0, 1, 1};
    for (std::size_t call = 0; call < std::size(expected); ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        BOOLEAN result = 2;
        rig.Run([&](HBA_EXTENSION *hba) { result = JexI2oResetBus(hba, 0); });
        EXPECT_EQ(result, expected[call]);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - iop_resets_at_load, iop_resets[call]);
        rig.Machine().RunFor(kTimeout * kSecond);
    }
    EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET).size(), 2u) << "the first call and the one after the adapter reset";
    rig.Run([](HBA_EXTENSION *hba) { EXPECT_EQ(hba->Uncached->InternalBusy, 0u); });
    ExpectNoFindings(rig.Machine());
}

// A device scan step whose reply is lost holds the internal context: the
// next HwResetBus is refused, and the one after it resets the adapter, so
// that a request whose own reply is lost is still recovered and the scan's
// marks are cleared.
TEST(LostReply, AnUnansweredScanStepEndsInAnAdapterReset)
{
    RecoveryRig rig;
    rig.LoadOne(1, 2);
    adapter::Adapter &model = rig.Model(0);
    ASSERT_NE(rig.AddDisk(0, "added"), 0);
    adapter::FaultConfig drop_scan;
    drop_scan.kind = adapter::FaultConfig::Kind::DropReply;
    drop_scan.function = I2O_HBA_BUS_SCAN;
    model.InjectFault(drop_scan);
    const std::size_t scans = rig.Trace(0).Count(I2O_HBA_BUS_SCAN);
    rig.Machine().Rescan(0);
    ASSERT_EQ(rig.Trace(0).Count(I2O_HBA_BUS_SCAN), scans + 1) << "no device scan started";
    rig.Machine().RunFor(60 * kSecond);

    adapter::FaultConfig drop_read;
    drop_read.kind = adapter::FaultConfig::Kind::DropReply;
    drop_read.function = I2O_PRIVATE_MESSAGE;
    model.InjectFault(drop_read);
    const std::size_t iop_resets = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
    Completions done;
    Request read;
    std::vector<std::uint8_t> block(512);
    rig.SubmitRead(read, block.data(), done, 0, 0, 5);
    rig.Machine().RunFor(120 * kSecond);
    EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_BUS_RESET});
    EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - iop_resets, 1u);
    rig.Run([](HBA_EXTENSION *hba) {
        EXPECT_EQ(hba->Uncached->InternalBusy, 0u);
        EXPECT_EQ(hba->Ports[0].DeviceFlags & PORT_SCAN_ACTIVE, 0u);
    });
    ExpectNoFindings(rig.Machine());
}

// An IOP that stops with a blink code while the driver waits without a time
// limit for the reply of a polled exchange (the LCT read of
// re-initialisation): the wait ends, and the timer's next tick resets the
// adapter again, after which it serves requests.
TEST(LostReply, BlinkDuringAnUnlimitedPolledWaitEndsTheWait)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    rig.StartTimer();
    // The IOP reset, the status read, the outbound set-up, the system table
    // and the enable come first; the LCT read is the sixth message.
    adapter::FaultConfig blink = Fault(adapter::FaultConfig::Kind::Blink, 0);
    blink.code = 0x5A;
    blink.after_messages = rig.Model(0).Stats().messages + 5;
    rig.Model(0).InjectFault(blink);
    scsiport::Nanoseconds took = 0;
    rig.Run([&](HBA_EXTENSION *hba) {
        const scsiport::Nanoseconds start = rig.Machine().Now();
        JexI2oResetAdapter(hba, 1);
        took = rig.Machine().Now() - start;
    });
    EXPECT_LT(took, 60 * kSecond);
    const std::vector<std::uint32_t> logged = rig.LoggedValues();
    EXPECT_NE(std::find(logged.begin(), logged.end(), JEX_ERR_NO_OWN_REPLY), logged.end());

    rig.Machine().RunFor((JEX_TIMER_INTERVAL / 1000000 + 1) * kSecond);
    Request read;
    std::vector<std::uint8_t> block(512);
    MakeReadWrite(read, false, 0, 0, 0, 1, block.data());
    read.srb.TimeOutValue = kTimeout;
    Completions done;
    ASSERT_TRUE(rig.Machine().Submit(0, &read.srb, Completions::Done, &done));
    rig.Machine().RunFor(kTimeout * kSecond);
    EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_SUCCESS});
    ExpectNoFindings(rig.Machine());
}

}  // namespace
}  // namespace jexi2o::test
