// A reply that arrives for a request the driver has already failed (the
// firmware answers a message from before an adapter reset late): it is
// dropped and counted, the request is not completed a second time, and
// nothing of its finished SRB is touched. And a failed NOP, whose frame
// still holds the context word of the message before it, ends no request.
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

struct StaleNop {
    RecoveryRig *rig = nullptr;
    Completions done;
    Request second;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(512);
    bool submitted = false;
};
StaleNop *stale_nop;

// The first read's completion sends the second, in the same SRB extension
// (one request slot), with its reply held back 5 s so that it is in flight
// when the failure of the first read's NOP comes.
void SendSecond(void *, SCSI_REQUEST_BLOCK *srb)
{
    stale_nop->done.statuses[srb].push_back(srb->SrbStatus);
    adapter::FaultConfig delay;
    delay.kind = adapter::FaultConfig::Kind::DelayReply;
    delay.function = I2O_PRIVATE_MESSAGE;
    delay.delay_ns = 5 * kSecond;
    stale_nop->rig->Model(0).InjectFault(delay);
    MakeReadWrite(stale_nop->second, false, 0, 0, 0, 1, stale_nop->block.data());
    stale_nop->second.srb.TimeOutValue = 1000;
    stale_nop->submitted =
        stale_nop->rig->Machine().Submit(0, &stale_nop->second.srb, Completions::Done, &stale_nop->done);
}

TEST(LateReply, AFailedNopEndsNoRequest)
{
    RecoveryRig rig;
    rig.config.max_requests = 1;
    rig.LoadOne(1, 1);
    StaleNop state;
    state.rig = &rig;
    stale_nop = &state;
    // The next two messages fail: the first read, and the NOP that gives its
    // kept frame back.
    adapter::FaultConfig fail;
    fail.kind = adapter::FaultConfig::Kind::FailReply;
    fail.function = 0;
    fail.count = 2;
    rig.Model(0).InjectFault(fail);
    Request first;
    std::vector<std::uint8_t> block(512);
    MakeReadWrite(first, false, 0, 0, 0, 1, block.data());
    first.srb.TimeOutValue = 1000;
    ASSERT_TRUE(rig.Machine().Submit(0, &first.srb, SendSecond, nullptr));
    rig.Machine().RunFor(20 * kSecond);
    ASSERT_TRUE(state.submitted);
    EXPECT_EQ(state.done.statuses[&first.srb], std::vector<UCHAR>{SRB_STATUS_SELECTION_TIMEOUT});
    EXPECT_EQ(state.done.statuses[&state.second.srb], std::vector<UCHAR>{SRB_STATUS_SUCCESS})
        << "the second read was ended by the NOP's failure";
    rig.Run([](HBA_EXTENSION *hba) {
        EXPECT_EQ(hba->LateReplies, 0u) << "the second read's own reply was dropped";
        EXPECT_EQ(hba->ActiveCount, 0u);
    });
    ExpectNoFindings(rig.Machine());
}

}  // namespace
}  // namespace jexi2o::test
