// A reply that arrives for a request the driver has already failed (the
// firmware answers a message from before an adapter reset late): it is
// dropped and counted, the request is not completed a second time, and
// nothing of its finished SRB is touched.
#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;

TEST(LateReply, ForARequestNoLongerInFlightIsDroppedAndCounted)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    adapter::FaultConfig delay;
    delay.kind = adapter::FaultConfig::Kind::DelayReply;
    delay.function = I2O_PRIVATE_MESSAGE;
    delay.delay_ns = 10 * kSecond;
    rig.Model(0).InjectFault(delay);
    Completions done;
    Request read;
    std::vector<std::uint8_t> block(512);
    rig.SubmitRead(read, block.data(), done);
    // The driver fails the request as an adapter reset does: off the active
    // list, completed BUS_RESET.
    rig.Run([](HBA_EXTENSION *hba) {
        ASSERT_EQ(hba->ActiveCount, 1u);
        REQUEST_CONTEXT *context = hba->ActiveListHead;
        JexI2oRemoveMsgFromActiveList(hba, context);
        context->Srb->SrbStatus = SRB_STATUS_BUS_RESET;
        ScsiPortNotification(RequestComplete, hba, context->Srb);
    });
    EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_BUS_RESET});
    rig.Machine().RunFor(15 * kSecond);
    EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_BUS_RESET}) << "completed twice";
    rig.Run([](HBA_EXTENSION *hba) {
        EXPECT_EQ(hba->LateReplies, 1u);
        EXPECT_EQ(hba->ActiveCount, 0u);
    });
    // The reply frame went back: the adapter still serves the disk.
    Request again;
    MakeReadWrite(again, false, 0, 0, 0, 1, block.data());
    EXPECT_EQ(rig.Machine().Execute(0, &again.srb), SRB_STATUS_SUCCESS);
    ExpectNoFindings(rig.Machine());
}

}  // namespace
}  // namespace jexi2o::test
