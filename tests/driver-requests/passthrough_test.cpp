// Control codes that become messages: the pass-through of a tool's own I2O
// message, and the quiesce that precedes an adapter reset; and the address
// words of codes 20 and 23.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver-requests/requests_rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

ULONG ClassEntryForTest(ULONG, PVOID)
{
    return 0;
}

constexpr std::uint32_t kToolInitiator = 0x11223344;
constexpr std::uint32_t kToolTransaction = 0x55667788;

// A pass-through data area: message, reply buffer, gap, data pieces.
struct PassThrough {
    std::vector<std::uint32_t> message;  // words
    std::uint32_t reply_words;
    std::vector<std::uint32_t> pieces;   // byte counts of the list's elements
    std::vector<std::uint8_t> flags;     // flags byte of each element

    std::uint32_t DataOffset() const { return 4 * message.size() + 4 * reply_words + 28; }
    std::uint32_t Length() const
    {
        std::uint32_t total = DataOffset();
        for (std::uint32_t p : pieces) {
            total += p;
        }
        return total;
    }
    Control Build(std::uint32_t length_change = 0) const
    {
        Control c = MakeControl(2, Length() + length_change, 0);
        for (std::size_t i = 0; i < message.size(); ++i) {
            JexI2oPutUlong(c.Data() + 4 * i, message[i]);
        }
        JexI2oPutUshort(c.Data() + 4 * message.size() + 2, static_cast<USHORT>(reply_words));
        return c;
    }
    std::uint8_t *Reply(Control &c) const { return c.Data() + 4 * message.size(); }
    std::uint8_t *Data(Control &c) const { return c.Data() + DataOffset(); }
};

// UtilParamsGet of group 0x0000 from a port: an operation list piece and a
// result piece.
PassThrough ParamsGet(std::uint32_t tid, std::uint32_t reply_words = 5)
{
    PassThrough p;
    p.message = {0x00090051, 0x06000000 | tid, kToolInitiator, kToolTransaction, 0,
                 0x5000000C, 0xDEAD0000, 0xD0000040, 0xBEEF0000};
    p.reply_words = reply_words;
    p.pieces = {12, 64};
    return p;
}

void PutOperationList(PassThrough &p, Control &c)
{
    std::uint8_t *ops = p.Data(c);
    JexI2oPutUshort(ops, 1);
    JexI2oPutUshort(ops + 4, 1);  // get fields
    JexI2oPutUshort(ops + 6, 0x0000);
    JexI2oPutUshort(ops + 8, 0xFFFF);
}

class PassThroughTest : public ::testing::TestWithParam<OsFlavour> {
protected:
    void Load(std::uint32_t run_pages = 0, bool quiesce_allowed = true)
    {
        rig_ = std::make_unique<DriverRig>(GetParam());
        rig_->config.memory.run_pages = run_pages;
        adapter::AdapterConfig config = AdapterWithDisks(rig_->Dir(), "a", 1, 2);
        config.hardware.quiesce_allowed = quiesce_allowed;
        rig_->Add(config);
        ASSERT_EQ(rig_->Load(), STATUS_SUCCESS);
    }
    std::unique_ptr<DriverRig> rig_;
};

TEST_P(PassThroughTest, ParamsGetReachesThePortAndReturnsTheReplyWithTheToolsContexts)
{
    for (std::uint32_t run_pages : {0u, 1u}) {
        SCOPED_TRACE("run pages " + std::to_string(run_pages));
        Load(run_pages);
        const std::uint32_t tid = rig_->Model(0).PortTid(0);
        PassThrough p = ParamsGet(tid);
        Control c = p.Build();
        PutOperationList(p, c);
        const std::size_t before = rig_->Trace(0).Count(I2O_UTIL_PARAMS_GET);
        ASSERT_EQ(SendIoctl(rig_->Machine(), c), SRB_STATUS_SUCCESS);
        EXPECT_EQ(c.Header().ReturnCode, 0u);
        EXPECT_EQ(rig_->Trace(0).Count(I2O_UTIL_PARAMS_GET), before + 1);
        // The tool's message is unchanged; the reply carries its contexts.
        EXPECT_EQ(JexI2oGetUlong(c.Data() + 4), 0x06000000 | tid);
        const std::uint8_t *reply = p.Reply(c);
        EXPECT_EQ(JexI2oGetUlong(reply + 8), kToolInitiator);
        EXPECT_EQ(JexI2oGetUlong(reply + 12), kToolTransaction);
        EXPECT_EQ(reply[19], 0);  // ReqStatus
        EXPECT_EQ(reply[0] & 0x0F, 1);
        // The result: one group of fields, the bus type first.
        const std::uint8_t *result = p.Data(c) + 12;
        EXPECT_NE(JexI2oGetUshort(result), 0);
        EXPECT_EQ(result[8], 0x10);
        ExpectNoFindings(rig_->Machine());
    }
}

TEST_P(PassThroughTest, ScsiExecuteWithDataReadsTheDevice)
{
    Load(1);
    const std::uint32_t tid = rig_->Model(0).DeviceTid("a-p0-d0");
    PassThrough p;
    // INQUIRY of 36 bytes in a private SCSI execute message.
    p.message = {0x000E00C1, 0xFF000000 | tid, kToolInitiator, kToolTransaction, 0x001B0081 , tid,
                 0x60A00006, 0x00000012, 0x00000024, 0, 0, 36, 0xD0000024, 0};
    p.reply_words = 17;
    p.pieces = {36};
    Control c = p.Build();
    ASSERT_EQ(SendIoctl(rig_->Machine(), c), SRB_STATUS_SUCCESS);
    EXPECT_EQ(c.Header().ReturnCode, 0u);
    const std::uint8_t *reply = p.Reply(c);
    EXPECT_EQ(JexI2oGetUlong(reply + 12), kToolTransaction);
    EXPECT_EQ(reply[19], 0);
    EXPECT_EQ(JexI2oGetUlong(reply + 20), 36u);  // TransferCount
    // Only the 24 bytes a successful reply leaves are copied; the rest of the
    // 68-byte buffer is zero, not stale.
    EXPECT_EQ(std::vector<std::uint8_t>(reply + 24, reply + 68), std::vector<std::uint8_t>(44, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.Data(c)) + 8, 3), "JEX");
    ExpectNoFindings(rig_->Machine());
}

TEST_P(PassThroughTest, BadMessagesAreRefusedBeforeAFrameIsTaken)
{
    Load();
    const std::uint32_t tid = rig_->Model(0).PortTid(0);
    struct Case {
        const char *name;
        PassThrough p;
        std::int32_t length_change;
        std::uint32_t return_code;
    };
    PassThrough no_simple = ParamsGet(tid);
    no_simple.message[5] = 0x2000000C;
    PassThrough sgl_past_end = ParamsGet(tid);
    sgl_past_end.message[0] = 0x000900A1;  // list at word 10 of 9
    PassThrough sgl_in_header = ParamsGet(tid);
    sgl_in_header.message[0] = 0x00090021;  // list at word 2, over the contexts
    sgl_in_header.message[2] = 0x1000000C;
    PassThrough too_big = ParamsGet(tid);
    too_big.message[0] = (208u << 16) | 0x01;  // 832 bytes: more than the context holds
    too_big.message.resize(208, 0);
    PassThrough bigger_than_frame = ParamsGet(tid);
    bigger_than_frame.message[0] = (129u << 16) | 0x01;  // the frames hold 128 words
    bigger_than_frame.message.resize(129, 0);
    PassThrough too_short = ParamsGet(tid);
    too_short.message = {0x00030001, 0x00000000, 0};
    // Messages the IOP answers in host memory or not at all: no reply frame
    // would ever complete the request.
    auto unanswered = [](std::uint32_t function) {
        PassThrough p;
        p.message = {0x00040001, function << 24, kToolInitiator, kToolTransaction};
        p.reply_words = 5;
        return p;
    };
    const Case cases[] = {
        {"first element not simple", no_simple, 0, 11},
        {"list past the message", sgl_past_end, 0, 11},
        {"list inside the header", sgl_in_header, 0, 11},
        {"more than the context holds", too_big, 0, 11},
        {"more than the frame holds", bigger_than_frame, 0, 11},
        {"no room for the contexts", too_short, 0, 11},
        {"one byte short", ParamsGet(tid), -1, 12},
        {"UtilNOP", unanswered(0x00), 0, 11},
        {"ExecStatusGet", unanswered(0xA0), 0, 11},
        {"ExecOutboundInit", unanswered(0xA1), 0, 11},
        {"ExecIopReset", unanswered(0xBD), 0, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = rig_->Trace(0).Functions().size();
        Control control = c.p.Build(static_cast<std::uint32_t>(c.length_change));
        EXPECT_EQ(SendIoctl(rig_->Machine(), control), SRB_STATUS_SUCCESS);
        EXPECT_EQ(control.Header().ReturnCode, c.return_code);
        EXPECT_EQ(rig_->Trace(0).Functions().size(), before);
    }
    ExpectNoFindings(rig_->Machine());
}

// A list offset at the message's last word names a list of no element: the
// message goes out without that word, and the reply comes back.
TEST_P(PassThroughTest, AListOfNoElementIsSentWithoutIt)
{
    Load();
    const std::uint32_t tid = rig_->Model(0).PortTid(0);
    PassThrough p;
    p.message = {0x00050041, 0x06000000 | tid, kToolInitiator, kToolTransaction, 0x10000000};
    p.reply_words = 5;
    Control c = p.Build();
    const std::size_t before = rig_->Trace(0).Count(I2O_UTIL_PARAMS_GET);
    ASSERT_EQ(SendIoctl(rig_->Machine(), c), SRB_STATUS_SUCCESS);
    EXPECT_EQ(c.Header().ReturnCode, 0u);
    EXPECT_EQ(rig_->Trace(0).Count(I2O_UTIL_PARAMS_GET), before + 1);
    EXPECT_EQ(JexI2oGetUlong(p.Reply(c) + 12), kToolTransaction);
    ExpectNoFindings(rig_->Machine());
}

TEST_P(PassThroughTest, QuiesceIsRefusedWithoutTheSettingAndResetsTheAdapterWithIt)
{
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        Load(0, allowed);
        EXPECT_EQ((rig_->Extension(0)->Flags & HBA_QUIESCE_ALLOWED) != 0, allowed);
        const std::size_t resets = rig_->Trace(0).Count(I2O_EXEC_IOP_RESET);
        Control c = MakeControl(22, 0);
        EXPECT_EQ(SendIoctl(rig_->Machine(), c), SRB_STATUS_SUCCESS);
        EXPECT_EQ(c.Header().ReturnCode, allowed ? 0u : 11u);
        if (!allowed) {
            // Nor does a tool's own ExecSysQuiesce get past the setting.
            PassThrough quiesce;
            quiesce.message = {0x00040001, 0xC3000000, kToolInitiator, kToolTransaction};
            quiesce.reply_words = 5;
            Control own = quiesce.Build();
            EXPECT_EQ(SendIoctl(rig_->Machine(), own), SRB_STATUS_SUCCESS);
            EXPECT_EQ(own.Header().ReturnCode, 11u);
        }
        EXPECT_EQ(rig_->Trace(0).Count(I2O_EXEC_SYS_QUIESCE), allowed ? 1u : 0u);
        EXPECT_EQ(rig_->Trace(0).Count(I2O_EXEC_IOP_RESET), resets + (allowed ? 1 : 0));
        // The disks answer afterwards, at the same addresses.
        std::vector<std::uint8_t> block(512);
        Request r;
        MakeReadWrite(r, false, 0, 1, 0, 1, block.data());
        EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
        EXPECT_EQ(rig_->Model(0).IopState(), 0x08);
        ExpectNoFindings(rig_->Machine());
    }
}

TEST_P(PassThroughTest, AddressWordsNobodyHandedOutAreRefused)
{
    Load();
    HBA_EXTENSION *hba = rig_->Extension(0);
    Control reg = MakeControl(20, 24);
    JexI2oPutUlong(reg.Data(), 0x00001234);
    EXPECT_EQ(SendIoctl(rig_->Machine(), reg), SRB_STATUS_SUCCESS);
    EXPECT_EQ(reg.Header().ReturnCode, 11u);
    EXPECT_EQ(GlobalJexI2oClassSigValid, 0);
    // A record shorter than 81 bytes is refused as well.
    std::uint8_t small[40] = {};
    Control reg_small = MakeControl(20, 24);
    JexI2oPutUlong(reg_small.Data(), rig_->Machine().PublishAddress(small, sizeof small));
    EXPECT_EQ(SendIoctl(rig_->Machine(), reg_small), SRB_STATUS_SUCCESS);
    EXPECT_EQ(reg_small.Header().ReturnCode, 11u);

    Control callback = MakeControl(23, 8);
    JexI2oPutUlong(callback.Data(), 0x00005678);
    JexI2oPutUlong(callback.Data() + 4, 0);
    EXPECT_EQ(SendIoctl(rig_->Machine(), callback), SRB_STATUS_SUCCESS);
    EXPECT_EQ(callback.Header().ReturnCode, 11u);
    EXPECT_EQ(hba->ClassEntry, &JexI2oDummyClassEntryFunction);

    // A published callback is taken.
    const std::uint32_t word = rig_->Machine().PublishAddress(reinterpret_cast<const void *>(&ClassEntryForTest), 1);
    Control good = MakeControl(23, 8);
    JexI2oPutUlong(good.Data(), word);
    JexI2oPutUlong(good.Data() + 4, 0);
    EXPECT_EQ(SendIoctl(rig_->Machine(), good), SRB_STATUS_SUCCESS);
    EXPECT_EQ(good.Header().ReturnCode, 0u);
    EXPECT_EQ(hba->ClassEntry, &ClassEntryForTest);

    // The refused words (two unknown ones, and the end of the short record)
    // were tried through the port driver's conversion and nowhere else.
    rig_->Machine().Shutdown();
    EXPECT_EQ(rig_->Machine().Findings().Count(scsiport::Violation::BadAddressWord), 3u);
    EXPECT_EQ(rig_->Machine().Findings().Count(), 3u) << rig_->Machine().Findings().Format();
}

INSTANTIATE_TEST_SUITE_P(Flavours, PassThroughTest, kFlavours, FlavourName);

}  // namespace
}  // namespace jexi2o::test
