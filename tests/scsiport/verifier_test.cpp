// The verifier: each check fires on a deliberately faulty miniport, and a
// well-behaved one leaves no finding.
#include <gtest/gtest.h>

#include "platform/scsiport/host_memory.h"
#include "tests/scsiport/rig.h"

namespace scsiport::test {
namespace {

TEST(Verifier, EachFaultIsFound)
{
    struct Case {
        const char *name;
        std::uint8_t opcode;
        Violation kind;
        UCHAR status;  // what the caller gets
    } cases[] = {
        {"completed twice", kOpCompleteTwice, Violation::CompletedTwice, SRB_STATUS_SUCCESS},
        {"unknown SRB", kOpCompleteUnknown, Violation::UnknownSrb, SRB_STATUS_SUCCESS},
        {"translation outside", kOpTranslateOutside, Violation::PhysicalAddressOutside, SRB_STATUS_SUCCESS},
        {"SRB touched after completion", kOpTouchSrbAfter, Violation::TouchedAfterCompletion, SRB_STATUS_SUCCESS},
        {"extension touched after completion", kOpTouchExtensionAfter, Violation::TouchedAfterCompletion,
         SRB_STATUS_SUCCESS},
        {"invalid status", kOpInvalidStatus, Violation::InvalidSrbStatus, SRB_STATUS_ERROR},
        {"callback overlap", kOpNestedWait, Violation::CallbackOverlap, SRB_STATUS_SUCCESS},
        {"notification out of place", kOpBadLuNotification, Violation::NotificationOutOfPlace, SRB_STATUS_SUCCESS},
        {"bus data outside HwFindAdapter", kOpBusDataOutside, Violation::NotificationOutOfPlace, SRB_STATUS_SUCCESS},
        {"never completed", kOpNever, Violation::NeverCompleted, SRB_STATUS_TIMEOUT},
    };
    for (const Case &c : cases) {
        Rig rig(1);
        rig.Load();
        SCSI_REQUEST_BLOCK srb = MakeSrb(c.opcode, 0);
        EXPECT_EQ(rig.machine->Execute(0, &srb), c.status) << c.name;
        rig.machine->Shutdown();  // checks the poison of every slot
        const std::vector<Finding> findings = rig.machine->Findings().All();
        ASSERT_FALSE(findings.empty()) << c.name;
        EXPECT_EQ(findings[0].kind, c.kind) << c.name << ": " << rig.machine->Findings().Format();
        EXPECT_EQ(findings[0].adapter, 0) << c.name;
        EXPECT_NE(FormatFinding(findings[0]).find(ViolationName(c.kind)), std::string::npos) << c.name;
    }
}

TEST(Verifier, FindingNamesTheRequest)
{
    Rig rig(1);
    rig.Load();
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpCompleteTwice);
    rig.machine->Execute(0, &srb);
    const std::vector<Finding> findings = rig.machine->Findings().All();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].srb, &srb);
    EXPECT_NE(findings[0].request, 0u);
}

TEST(Verifier, UnfinishedRequestAtDrain)
{
    Rig rig(1);
    rig.Load();
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpNever, 0);
    ASSERT_TRUE(rig.machine->Submit(0, &srb, nullptr, nullptr));
    EXPECT_FALSE(rig.machine->Drain(5'000'000'000));
    EXPECT_EQ(rig.machine->Findings().Count(Violation::NeverCompleted), 1u);
}

TEST(Verifier, NotificationOutsideACallback)
{
    Rig rig(1);
    rig.Load();
    ScsiPortNotification(NextRequest, rig.machine->DeviceExtension(0));
    int stray = 0;
    ScsiPortNotification(NextRequest, &stray);
    EXPECT_EQ(rig.machine->Findings().Count(Violation::NotificationOutOfPlace), 1u);
    EXPECT_EQ(rig.machine->Findings().Count(Violation::BadArgument), 1u);
}

TEST(Verifier, InterruptThatIsNeverClaimed)
{
    Rig rig(1);
    rig.Load();
    g_test.never_claim_interrupt = true;
    rig.fakes[0]->ForceInterrupt(true);
    rig.machine->RunFor(1'000'000);
    EXPECT_EQ(rig.machine->Findings().Count(Violation::InterruptStorm), 1u);
    // Delivery stopped: the machine goes on.
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpReady);
    EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS);
}

TEST(Verifier, ModelThatIsAlwaysDueDoesNotHangTheClock)
{
    Rig rig(1);
    rig.Load();
    rig.fakes[0]->AlwaysDue(true);
    rig.fakes[0]->Bus()->WorkPending();
    rig.machine->RunFor(1'000'000);
    EXPECT_EQ(rig.machine->Findings().Count(Violation::WorkNeverEnds), 1u);
    rig.fakes[0]->AlwaysDue(false);
}

TEST(Verifier, DmaOutsideWhatWasHandedOut)
{
    Rig rig(1);
    rig.Load();
    std::uint8_t bytes[8] = {};
    EXPECT_FALSE(rig.fakes[0]->Bus()->DmaWrite(0x1000, bytes, sizeof bytes));
    EXPECT_FALSE(rig.fakes[0]->Bus()->DmaRead(rig.machine->Config().memory.ram_base +
                                                     (rig.machine->Config().memory.ram_pages - 1) * kPageSize,
                                                 bytes, sizeof bytes));
    EXPECT_EQ(rig.machine->Findings().Count(Violation::DmaOutside), 2u);
}

TEST(Verifier, KeepsABoundedNumberOfFindings)
{
    Verifier verifier;
    for (std::size_t i = 0; i < Verifier::kMaxFindings + 5; ++i) {
        verifier.Report(Finding{0, 0, Violation::BadArgument, nullptr, 0, "again"});
    }
    EXPECT_EQ(verifier.Count(), Verifier::kMaxFindings + 5);
    EXPECT_EQ(verifier.All().size(), Verifier::kMaxFindings);
    const std::string text = verifier.Format();
    EXPECT_EQ(text.substr(text.size() - 15), "... and 5 more\n");
}

TEST(Verifier, CleanRunHasNoFinding)
{
    Rig rig(1);
    rig.Load();
    for (std::uint8_t opcode : {kOpReady, kOpRead, kOpInquiry}) {
        SCSI_REQUEST_BLOCK srb = MakeSrb(opcode);
        std::uint8_t data[64];
        srb.DataBuffer = data;
        srb.DataTransferLength = sizeof data;
        srb.SrbFlags = SRB_FLAGS_DATA_IN;
        EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS) << int{opcode};
    }
    rig.machine->Shutdown();
    rig.ExpectClean();
    const AdapterStats stats = rig.machine->Stats(0);
    EXPECT_GT(stats.start_io.count, 3u);
    EXPECT_GE(stats.interrupt.count, 1u);
}

}  // namespace
}  // namespace scsiport::test
