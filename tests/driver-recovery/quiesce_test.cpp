// The quiesce-and-reset control request with three requests in flight: the
// reset is deferred (new requests answer BUSY) and carried out by the timer
// at the first tick with nothing in flight and the class driver's consent,
// or at the thirtieth tick, when the requests still in flight complete
// BUS_RESET, each exactly once.
#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;

TEST(QuiesceAndReset, ThreeRequestsInFlight)
{
    struct Case {
        const char *name;
        std::uint64_t reply_delay_ns;  // of the three requests' replies
        ULONG may_reset;               // the class driver's answer to event 2
        UCHAR in_flight_status;
        std::vector<ULONG> events;
    };
    const Case cases[] = {
        {"replies come, class driver agrees", 5 * kSecond, 0, SRB_STATUS_SUCCESS, {0, 2, 1}},
        {"replies come, class driver never agrees", 5 * kSecond, 1, SRB_STATUS_SUCCESS, {}},
        {"replies never come before the thirtieth tick", 500 * kSecond, 0, SRB_STATUS_BUS_RESET, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 2);
        config.hardware.quiesce_allowed = true;
        rig.Add(config);
        ASSERT_EQ(rig.Load(HookEntry), STATUS_SUCCESS);
        ClassDriver driver;
        driver.may_reset = c.may_reset;
        rig.Register(driver);
        const std::size_t resets = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);

        adapter::FaultConfig delay;
        delay.kind = adapter::FaultConfig::Kind::DelayReply;
        delay.function = I2O_PRIVATE_MESSAGE;
        delay.delay_ns = c.reply_delay_ns;
        delay.count = 3;
        rig.Model(0).InjectFault(delay);
        Completions done;
        Request reads[3];
        std::vector<std::uint8_t> blocks(3 * 512);
        for (int i = 0; i < 3; ++i) {
            rig.SubmitRead(reads[i], blocks.data() + 512 * i, done, static_cast<std::uint8_t>(i % 2),
                           static_cast<std::uint32_t>(i));
        }
        ASSERT_EQ(rig.Extension(0)->ActiveCount, 3u);

        Control quiesce = MakeControl(22, 0);
        EXPECT_EQ(SendIoctl(rig.Machine(), quiesce), SRB_STATUS_SUCCESS);
        EXPECT_EQ(quiesce.Header().ReturnCode, 0u);
        EXPECT_EQ(rig.Extension(0)->Flags & (HBA_RESETTING | HBA_RESET_PENDING), HBA_RESETTING | HBA_RESET_PENDING);
        EXPECT_EQ(driver.events, std::vector<ULONG>{0}) << "event 2 asked with requests in flight";

        // A new request while the reset waits: the port driver got no
        // NextRequest, so it holds the request until the reset is over.
        Request late;
        std::vector<std::uint8_t> late_block(512);
        rig.SubmitRead(late, late_block.data(), done, 0, 9);
        rig.Machine().RunFor(2 * kSecond);
        EXPECT_TRUE(done.statuses[&late.srb].empty()) << "a request was started while the reset waits";

        rig.Machine().RunFor(70 * kSecond);
        for (const Request &r : reads) {
            EXPECT_EQ(done.statuses[const_cast<SCSI_REQUEST_BLOCK *>(&r.srb)], std::vector<UCHAR>{c.in_flight_status});
        }
        std::vector<ULONG> events = c.events;
        if (events.empty()) {
            // Nothing in flight after the replies: event 2 asked at every
            // tick until the thirtieth.
            events = {0};
            while (events.size() < driver.events.size() - 1) {
                events.push_back(2);
            }
            events.push_back(1);
            EXPECT_GE(events.size(), 2u + 30u);
        }
        EXPECT_EQ(driver.events, events);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET), resets + 1);
        EXPECT_EQ(rig.Extension(0)->Flags & (HBA_RESETTING | HBA_RESET_PENDING), 0u);
        EXPECT_EQ(done.statuses[&late.srb], std::vector<UCHAR>{SRB_STATUS_SUCCESS}) << "held request after the reset";
        // The flow of requests resumed.
        Request again;
        MakeReadWrite(again, false, 0, 1, 0, 1, late_block.data());
        EXPECT_EQ(rig.Machine().Execute(0, &again.srb), SRB_STATUS_SUCCESS);
        ExpectNoFindings(rig.Machine());
    }
}

}  // namespace
}  // namespace jexi2o::test
