// StartIo's recovery functions through the port driver: the abort of a
// request in flight (an SCB abort naming its context, then a bus reset, then
// an abort again), the abort of a request that has no message in flight, the
// bus and device resets, and each of them on an adapter that shows a blink
// code. Asserts on the messages the adapter took, the completions the port
// driver delivered and the event log.
#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;

adapter::FaultConfig Fault(adapter::FaultConfig::Kind kind, std::uint8_t function = 0, std::uint64_t delay_ns = 0)
{
    adapter::FaultConfig f;
    f.kind = kind;
    f.function = function;
    f.delay_ns = delay_ns;
    return f;
}

void MakeRecovery(Request &r, UCHAR function, SCSI_REQUEST_BLOCK *aborted = nullptr)
{
    r.srb.Length = sizeof(r.srb);
    r.srb.Function = function;
    r.srb.PathId = 0;
    r.srb.TargetId = 0;
    r.srb.Lun = 0;
    r.srb.NextSrb = aborted;
    r.srb.TimeOutValue = 1000;
}

class RecoveryRequests : public ::testing::Test {
protected:
    void Load(std::uint64_t disk_latency_ns = 20'000)
    {
        adapter::AdapterConfig config = AdapterWithDisks(rig_.Dir(), "a", 1, 2);
        config.disk_latency_ns = disk_latency_ns;
        rig_.Add(config);
        ASSERT_EQ(rig_.Load(HookEntry), STATUS_SUCCESS);
        disk_tid_ = rig_.Model(0).DeviceTid("a-p0-d0");
        port_tid_ = rig_.Model(0).PortTid(0);
    }
    // A read of block 0 of bus 0 target 0, handed to the port driver and
    // left in flight.
    void SubmitRead()
    {
        rig_.SubmitRead(read_, block_.data(), done_);
    }
    std::vector<std::uint32_t> Since(std::uint8_t function, std::size_t from)
    {
        std::vector<std::uint32_t> all = rig_.Targets(function);
        return std::vector<std::uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    RecoveryRig rig_;
    Completions done_;
    Request read_;
    std::vector<std::uint8_t> block_ = std::vector<std::uint8_t>(512);
    std::uint32_t disk_tid_ = 0;
    std::uint32_t port_tid_ = 0;
};

// A request whose disk step is still running: the abort names its context,
// the adapter aborts it, the request completes ABORTED and the abort SUCCESS.
TEST_F(RecoveryRequests, AbortOfARequestInFlightNamesItsContext)
{
    Load(5 * kSecond);
    SubmitRead();
    Request abort;
    MakeRecovery(abort, SRB_FUNCTION_ABORT_COMMAND, &read_.srb);
    EXPECT_EQ(rig_.Machine().Execute(0, &abort.srb), SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig_.Targets(I2O_SCSI_SCB_ABORT), std::vector<std::uint32_t>{disk_tid_});
    rig_.Machine().Drain();
    EXPECT_EQ(done_.statuses[&read_.srb], std::vector<UCHAR>{SRB_STATUS_ABORTED});
    ExpectNoFindings(rig_.Machine());
}

// A request the adapter has finished but whose reply is late: the first
// abort asks the adapter (which can no longer abort it), the second resets
// its bus, the third asks for an abort again. The request then completes
// once, with its own reply.
TEST_F(RecoveryRequests, RepeatedAbortsAlternateWithABusReset)
{
    Load();
    rig_.Model(0).InjectFault(Fault(adapter::FaultConfig::Kind::DelayReply, I2O_PRIVATE_MESSAGE, 100 * kSecond));
    SubmitRead();
    struct Step {
        const char *name;
        UCHAR status;
        std::uint8_t function;
        std::uint32_t target;
    };
    const Step steps[] = {
        {"first abort", SRB_STATUS_ABORT_FAILED, I2O_SCSI_SCB_ABORT, disk_tid_},
        {"second abort", SRB_STATUS_SUCCESS, I2O_HBA_BUS_RESET, port_tid_},
        {"third abort", SRB_STATUS_ABORT_FAILED, I2O_SCSI_SCB_ABORT, disk_tid_},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t aborts = rig_.Targets(I2O_SCSI_SCB_ABORT).size();
        const std::size_t resets = rig_.Targets(I2O_HBA_BUS_RESET).size();
        Request abort;
        MakeRecovery(abort, SRB_FUNCTION_ABORT_COMMAND, &read_.srb);
        EXPECT_EQ(rig_.Machine().Execute(0, &abort.srb), step.status);
        const std::size_t from = step.function == I2O_SCSI_SCB_ABORT ? aborts : resets;
        EXPECT_EQ(Since(step.function, from), std::vector<std::uint32_t>{step.target});
        EXPECT_EQ(rig_.Targets(I2O_SCSI_SCB_ABORT).size() + rig_.Targets(I2O_HBA_BUS_RESET).size(),
                  aborts + resets + 1);
        EXPECT_TRUE(done_.statuses[&read_.srb].empty());
    }
    rig_.Machine().Drain(200 * kSecond);
    EXPECT_EQ(done_.statuses[&read_.srb], std::vector<UCHAR>{SRB_STATUS_SUCCESS});
    ExpectNoFindings(rig_.Machine());
}

// An abort whose request has no message in flight answers ABORT_FAILED at
// once, without a frame or a message; so does the abort of a request that
// already completed (the port driver answers that one itself).
TEST_F(RecoveryRequests, AbortOfARequestWithoutAMessageInFlight)
{
    Load();
    const std::size_t messages = rig_.Trace(0).Functions().size();
    rig_.Run([](HBA_EXTENSION *hba) {
        SCSI_REQUEST_BLOCK victim{};
        REQUEST_CONTEXT victim_context{};
        victim.SrbExtension = &victim_context;
        SCSI_REQUEST_BLOCK abort{};
        REQUEST_CONTEXT abort_context{};
        abort.Function = SRB_FUNCTION_ABORT_COMMAND;
        abort.SrbExtension = &abort_context;
        abort.NextSrb = &victim;
        EXPECT_EQ(JexI2oRecoveryRequest(hba, &abort), TRUE);
        EXPECT_EQ(abort.SrbStatus, SRB_STATUS_ABORT_FAILED);
        EXPECT_EQ(victim_context.ContextFlags & CTX_ABORT_SENT, 0u);
        abort.NextSrb = nullptr;
        EXPECT_EQ(JexI2oRecoveryRequest(hba, &abort), TRUE);
        EXPECT_EQ(abort.SrbStatus, SRB_STATUS_ABORT_FAILED);
    });
    MakeReadWrite(read_, false, 0, 0, 0, 1, block_.data());
    EXPECT_EQ(rig_.Machine().Execute(0, &read_.srb), SRB_STATUS_SUCCESS);
    const std::size_t after_read = rig_.Trace(0).Functions().size();
    Request abort;
    MakeRecovery(abort, SRB_FUNCTION_ABORT_COMMAND, &read_.srb);
    EXPECT_EQ(rig_.Machine().Execute(0, &abort.srb), SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(rig_.Trace(0).Functions().size(), after_read);
    EXPECT_EQ(after_read, messages + 1);
    ExpectNoFindings(rig_.Machine());
}

// Bus and device resets: one message each to the port or the device, the
// reply's status; a request in flight on the device completes with the HBA
// status the adapter gives it.
TEST(RecoveryResets, BusAndDeviceResets)
{
    struct Case {
        const char *name;
        UCHAR function;
        std::uint8_t message;
        bool to_port;
        UCHAR read_status;
    };
    const Case cases[] = {
        {"bus reset", SRB_FUNCTION_RESET_BUS, I2O_HBA_BUS_RESET, true, SRB_STATUS_BUS_RESET},
        {"device reset", SRB_FUNCTION_RESET_DEVICE, I2O_SCSI_DEVICE_RESET, false, SRB_STATUS_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 2);
        config.disk_latency_ns = 5 * kSecond;
        rig.Add(config);
        ASSERT_EQ(rig.Load(HookEntry), STATUS_SUCCESS);
        Completions done;
        Request read;
        std::vector<std::uint8_t> block(512);
        rig.SubmitRead(read, block.data(), done);
        Request reset;
        MakeRecovery(reset, c.function);
        EXPECT_EQ(rig.Machine().Execute(0, &reset.srb), SRB_STATUS_SUCCESS);
        const std::uint32_t target = c.to_port ? rig.Model(0).PortTid(0) : rig.Model(0).DeviceTid("a-p0-d0");
        EXPECT_EQ(rig.Targets(c.message), std::vector<std::uint32_t>{target});
        rig.Machine().Drain();
        EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{c.read_status});
        ExpectNoFindings(rig.Machine());
    }
}

// Each recovery SRB on an adapter that shows a blink code resets the
// adapter instead: SUCCESS when that worked, with the code logged and the
// request in flight failed BUS_RESET once; otherwise the SRB's first status
// and HBA_BLINKING.
TEST(RecoveryOnBlink, EachRecoveryRequestResetsTheAdapter)
{
    struct Case {
        const char *name;
        UCHAR function;
        bool persistent;
        UCHAR status;
    };
    const Case cases[] = {
        {"abort", SRB_FUNCTION_ABORT_COMMAND, false, SRB_STATUS_SUCCESS},
        {"bus reset", SRB_FUNCTION_RESET_BUS, false, SRB_STATUS_SUCCESS},
        {"device reset", SRB_FUNCTION_RESET_DEVICE, false, SRB_STATUS_SUCCESS},
        {"abort, fault persists", SRB_FUNCTION_ABORT_COMMAND, true, SRB_STATUS_ABORT_FAILED},
        {"bus reset, fault persists", SRB_FUNCTION_RESET_BUS, true, SRB_STATUS_TIMEOUT},
        {"device reset, fault persists", SRB_FUNCTION_RESET_DEVICE, true, SRB_STATUS_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 1);
        rig.Add(config);
        ASSERT_EQ(rig.Load(HookEntry), STATUS_SUCCESS);
        ClassDriver driver;
        rig.Register(driver);
        rig.Model(0).InjectFault(Fault(adapter::FaultConfig::Kind::DelayReply, I2O_PRIVATE_MESSAGE, 500 * kSecond));
        Completions done;
        Request read;
        std::vector<std::uint8_t> block(512);
        rig.SubmitRead(read, block.data(), done);
        const std::size_t resets = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
        rig.Model(0).StopWithBlinkCode(0x5A, c.persistent);
        Request recovery;
        MakeRecovery(recovery, c.function, &read.srb);
        EXPECT_EQ(rig.Machine().Execute(0, &recovery.srb), c.status);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET), resets + 1);
        EXPECT_EQ(rig.LoggedValues(), std::vector<std::uint32_t>{0x5A});
        EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_BUS_RESET});
        EXPECT_EQ(driver.events, (std::vector<ULONG>{0, 1})) << "event 2 is asked only with nothing in flight";
        EXPECT_EQ(rig.Extension(0)->Flags & HBA_BLINKING, c.persistent ? HBA_BLINKING : 0u);
        EXPECT_EQ(rig.Targets(I2O_SCSI_SCB_ABORT).size() + rig.Targets(I2O_HBA_BUS_RESET).size() +
                      rig.Targets(I2O_SCSI_DEVICE_RESET).size(),
                  0u);
        if (!c.persistent) {
            // The adapter serves its disk again.
            Request again;
            MakeReadWrite(again, false, 0, 0, 0, 1, block.data());
            EXPECT_EQ(rig.Machine().Execute(0, &again.srb), SRB_STATUS_SUCCESS);
        }
        rig.Machine().Drain(600 * kSecond);
        EXPECT_EQ(done.statuses[&read.srb].size(), 1u) << "the request completed twice";
        ExpectNoFindings(rig.Machine());
    }
}

}  // namespace
}  // namespace jexi2o::test
