// The PCI function and the IOP bring-up as the driver performs it: reset,
// status, outbound initialisation, system table and enable, driven through
// the registers.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

using BringUpTest = AdapterFixture;

TEST_F(BringUpTest, ConfigSpaceIdentityCommandAndBarSizing)
{
    AdapterConfig c = SmallConfig(dir_.path());
    c.pci_command = 0x0002;  // memory on, bus master off
    c.window_length = 0x800000;
    Make(c);
    std::uint8_t cs[256];
    ASSERT_EQ(adapter_->ConfigRead(0, cs, 256), 256u);
    EXPECT_EQ(cs[0] | cs[1] << 8, 0x1044);
    EXPECT_EQ(cs[2] | cs[3] << 8, 0xA501);
    EXPECT_EQ(cs[4], 0x02);
    EXPECT_NE(cs[0x0A], 0xBC);
    std::uint8_t on = cs[4] | 0x06;
    EXPECT_EQ(adapter_->ConfigWrite(4, &on, 1), 1u);
    adapter_->ConfigRead(4, cs, 1);
    EXPECT_EQ(cs[0], 0x06);
    // All-ones probe reads back the window size.
    std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    adapter_->ConfigWrite(0x10, ones, 4);
    std::uint8_t bar[4];
    adapter_->ConfigRead(0x10, bar, 4);
    EXPECT_EQ(bar[0] | bar[1] << 8 | bar[2] << 16 | static_cast<std::uint32_t>(bar[3]) << 24,
              ~(0x800000u - 1));
    std::uint8_t place[4] = {0, 0, 0, 0xFE};
    adapter_->ConfigWrite(0x10, place, 4);
    EXPECT_EQ(adapter_->Range(0).base, 0xFE000000u);
    EXPECT_EQ(adapter_->Range(0).length, 0x800000u);
    // Reads and writes past the end are cut.
    EXPECT_EQ(adapter_->ConfigRead(250, cs, 16), 6u);
    EXPECT_EQ(adapter_->ConfigRead(256, cs, 1), 0u);
}

TEST_F(BringUpTest, WindowDecodesOnlyWithMemorySpaceOn)
{
    AdapterConfig c = SmallConfig(dir_.path());
    c.pci_command = 0;
    Make(c);
    EXPECT_EQ(host_.Reg(0x40), 0xFFFFFFFFu);
    EXPECT_EQ(adapter_->Read8(0, c.status_area_offset), 0xFF);
    std::uint8_t on = 0x06;
    adapter_->ConfigWrite(4, &on, 1);
    EXPECT_EQ(host_.Reg(0x40), c.frames_offset);
    EXPECT_EQ(adapter_->Read32(0, c.window_length), 0xFFFFFFFFu) << "outside the window";
}

TEST_F(BringUpTest, ResetStatusOutboundSysTabEnableSequence)
{
    AdapterConfig c = SmallConfig(dir_.path());
    c.frame_size_words = 64;
    c.max_outbound_frames = 200;
    Make(c);
    std::uint8_t block[88];
    ASSERT_TRUE(host_.StatusGet(block));
    EXPECT_EQ(block[10], 0x01) << "initialising after power on";
    host_.Advance(c.reset_time_ns);
    ASSERT_TRUE(host_.StatusGet(block));
    EXPECT_EQ(block[10], 0x02);

    ASSERT_EQ(host_.ResetIop(), 0x01);
    ASSERT_TRUE(host_.StatusGet(block));
    EXPECT_EQ(block[10], 0x01) << "a reset starts the initialisation again";
    host_.Advance(c.reset_time_ns);
    ASSERT_TRUE(host_.StatusGet(block));
    EXPECT_EQ(block[0] | block[1] << 8, 0x1B) << "OrganizationID";
    EXPECT_EQ((block[4] | block[5] << 8) & 0xFFF, 2) << "IOP_ID";
    EXPECT_EQ(block[9] >> 4, 1) << "I2oVersion";
    EXPECT_EQ(block[10], 0x02) << "IopState reset";
    EXPECT_EQ(block[12] | block[13] << 8, 64) << "InboundMFrameSize";
    EXPECT_EQ(block[24] | block[25] << 8, 200) << "MaxOutboundMFrames";
    EXPECT_NE(block[87], 0) << "SyncByte";

    EXPECT_EQ(host_.OutboundInit(16), 4u);
    EXPECT_EQ(adapter_->IopState(), 0x04) << "hold";

    std::uint64_t table = host_.Alloc(528);
    host_.At(table)[0] = 0;  // the first adapter's table counts no entries yet
    host_.Send({0x000C0000, 0xA3001000, 0, 0xCAFE, 0, 0, 0x10000000 | 528,
                static_cast<std::uint32_t>(table), 0x10000000, 0, 0xD0000000, 0});
    std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    EXPECT_EQ(host_.ReplyWord(r, 3), 0xCAFEu) << "TransactionContext comes back";
    EXPECT_EQ(host_.ReplyWord(r, 4), 0u);
    EXPECT_EQ(adapter_->IopState(), 0x05) << "ready";
    EXPECT_EQ((r - host_.reply_area) % 68, 0u) << "a lent frame is used";
    host_.GiveBack(r);

    host_.Send({0x00040001, 0xD1FFF000, 0, 0xBEEF});
    r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    EXPECT_EQ(host_.ReplyWord(r, 4), 0u);
    EXPECT_EQ(adapter_->IopState(), 0x08) << "operational";
}

TEST_F(BringUpTest, ReplyInterruptFollowsStatusAndMask)
{
    MakeOperational(SmallConfig(dir_.path()));
    EXPECT_FALSE(adapter_->InterruptAsserted());
    EXPECT_EQ(host_.Reg(0x30) & 0x8, 0u);
    host_.SetReg(0x34, 0x8);
    host_.Send({0x00040001, 0xD1001000, 0, 1});
    host_.Advance(100'000);
    EXPECT_EQ(host_.Reg(0x30) & 0x8, 0x8u);
    EXPECT_FALSE(adapter_->InterruptAsserted()) << "masked";
    int changes = host_.interrupt_changes;
    host_.SetReg(0x34, 0);
    EXPECT_TRUE(adapter_->InterruptAsserted());
    EXPECT_GT(host_.interrupt_changes, changes);
    std::uint32_t r = host_.Reg(0x44);
    EXPECT_NE(r, 0xFFFFFFFFu);
    EXPECT_FALSE(adapter_->InterruptAsserted()) << "queue drained";
    EXPECT_EQ(host_.Reg(0x44), 0xFFFFFFFFu);
}

TEST_F(BringUpTest, ReplyWaitsForAFrameTheHostGaveBack)
{
    MakeOperational(SmallConfig(dir_.path()), 1);  // one reply frame lent
    host_.Send({0x00040001, 0xD1001000, 0, 1});
    host_.Send({0x00040001, 0xD1001000, 0, 2});
    std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    EXPECT_EQ(host_.ReplyWord(r, 3), 1u);
    host_.Advance(1'000'000);
    EXPECT_EQ(host_.Reg(0x30) & 0x8, 0u) << "second reply has no frame yet";
    const int told = host_.work_pending.load();
    host_.GiveBack(r);
    EXPECT_GT(host_.work_pending.load(), told) << "the firmware is told its waiting reply has a frame";
    std::uint64_t r2 = host_.WaitReply();
    ASSERT_EQ(r2, r);
    EXPECT_EQ(host_.ReplyWord(r2, 3), 2u);
}

// A host thread's run of the firmware (TryRunDue, as a submission runs it)
// reports a message that is not due yet as work for later, and takes one
// whose latency ran out while the run went on, whatever the clock it was
// started with said: the message is never left with nobody to run it.
TEST_F(BringUpTest, AHostThreadsRunLeavesOnlyWorkForLater)
{
    AdapterConfig config = SmallConfig(dir_.path());
    config.message_latency_ns = 2000;
    MakeOperational(config, 4);
    const std::uint64_t posted = host_.now;
    ASSERT_NE(host_.Send({0x00040001, 0xD1001000, 0, 7}), 0xFFFFFFFFu);
    scsiport::Nanoseconds next = 0;
    ASSERT_TRUE(adapter_->TryRunDue(posted, &next));
    EXPECT_EQ(next, posted + 2000) << "not due yet: the work is for later";
    EXPECT_EQ(host_.Reg(0x30) & 0x8, 0u);
    host_.now = posted + 2000;  // its latency runs out while a run goes on
    ASSERT_TRUE(adapter_->TryRunDue(posted, &next));
    EXPECT_EQ(next, scsiport::kNever);
    const std::uint32_t r = host_.Reg(0x44);
    ASSERT_NE(r, 0xFFFFFFFFu) << "the message was left unanswered";
    EXPECT_EQ(host_.ReplyWord(r, 3), 7u);
}

// Every lent frame is found again by its address when the host gives it
// back, however many were lent; a frame given back twice, or one lent past
// the limit, is refused and traced.
TEST_F(BringUpTest, ReplyFramesComeBackByTheirAddress)
{
    struct Recorder : TraceSink {
        std::vector<TraceEvent> events;
        void Trace(const TraceEvent &e) override
        {
            if (e.kind == TraceEvent::Kind::BadReturn)
                events.push_back(e);
        }
    } recorder;
    for (std::uint32_t lent : {1u, 5u, 64u}) {
        AdapterConfig c = SmallConfig(dir_.path());
        c.max_outbound_frames = lent;
        MakeOperational(c, lent);
        adapter_->SetTraceSink(&recorder);
        std::vector<std::uint64_t> used;
        for (std::uint32_t i = 0; i < 3 * lent; ++i) {
            host_.Send({0x00040001, 0xD1001000, 0, i});
            std::uint64_t r = host_.WaitReply();
            ASSERT_NE(r, 0u) << lent << " frames: request " << i;
            EXPECT_EQ(host_.ReplyWord(r, 3), i) << lent << " frames";
            used.push_back(r);
            host_.GiveBack(r);
        }
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        EXPECT_EQ(used.size(), lent) << "each lent frame carried replies";
        EXPECT_TRUE(recorder.events.empty()) << lent << " frames";
        host_.GiveBack(used[0]);                   // given back twice
        host_.GiveBack(host_.reply_area + 68 * lent);  // lent past the limit
        ASSERT_EQ(recorder.events.size(), 2u) << lent << " frames";
        EXPECT_EQ(recorder.events[0].a, used[0]) << lent << " frames";
        EXPECT_EQ(recorder.events[1].a, host_.reply_area + 68 * lent) << lent << " frames";
        adapter_->SetTraceSink(nullptr);
        recorder.events.clear();
        adapter_.reset();
    }
}

TEST_F(BringUpTest, AlreadyOperationalAtStartTakesOutboundInitDirectly)
{
    AdapterConfig c = SmallConfig(dir_.path());
    c.start_state = AdapterConfig::StartState::Operational;
    Make(c);
    std::uint8_t block[88];
    ASSERT_TRUE(host_.StatusGet(block));
    EXPECT_EQ(block[10], 0x08);
    EXPECT_EQ(host_.OutboundInit(8), 4u);
    EXPECT_EQ(adapter_->IopState(), 0x08);
    host_.Send({0x00040001, 0xD1001000, 0, 7});
    std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    EXPECT_EQ(host_.ReplyWord(r, 4), 0u);
}

TEST_F(BringUpTest, FramesAreOfferedOnceUntilReturned)
{
    AdapterConfig c = SmallConfig(dir_.path());
    c.frame_count = 3;
    Make(c);
    std::uint32_t a = host_.TakeFrame(), b = host_.TakeFrame(), d = host_.TakeFrame();
    EXPECT_EQ(a, c.frames_offset);
    EXPECT_EQ(b, a + c.frame_size_words * 4);
    EXPECT_EQ(d, b + c.frame_size_words * 4);
    EXPECT_EQ(host_.TakeFrame(), 0xFFFFFFFFu);
    // A NOP returns its frame.
    host_.WriteFrame(a, {0x00030001, 0x00001000, 0});
    host_.SetReg(0x40, a);
    host_.Advance(100'000);
    EXPECT_EQ(host_.TakeFrame(), a);
    // Posting a frame the host does not hold is ignored.
    host_.SetReg(0x40, a + 4);
    host_.SetReg(0x40, 0x10);
    host_.Advance(100'000);
    EXPECT_EQ(host_.TakeFrame(), 0xFFFFFFFFu);
}

TEST_F(BringUpTest, TraceShowsEachStepOfAMessage)
{
    struct Recorder : TraceSink {
        std::vector<TraceEvent> events;
        void Trace(const TraceEvent &e) override { events.push_back(e); }
    } recorder;
    MakeOperational(SmallConfig(dir_.path()));
    adapter_->SetTraceSink(&recorder);
    std::uint32_t mfa = host_.Send({0x00040001, 0xD1001000, 0, 1});
    std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    host_.SetReg(0x40, 0x12345);  // not a frame
    adapter_->SetTraceSink(nullptr);
    using K = TraceEvent::Kind;
    const std::vector<std::pair<K, std::uint32_t>> expect = {{K::FramePosted, mfa},
                                                             {K::MessageTaken, 0xD1},
                                                             {K::ReplyPosted, 0xD1},
                                                             {K::BadPost, 0x12345}};
    ASSERT_EQ(recorder.events.size(), expect.size());
    for (std::size_t i = 0; i < expect.size(); ++i) {
        EXPECT_EQ(recorder.events[i].kind, expect[i].first) << "event " << i;
        EXPECT_EQ(recorder.events[i].a, expect[i].second) << "event " << i;
    }
    EXPECT_EQ(recorder.events[2].b, r) << "the reply frame";
    EXPECT_LE(recorder.events[0].time, recorder.events[1].time);
}

}  // namespace
}  // namespace adapter::test
