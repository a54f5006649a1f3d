// Failed-message replies, the blink state, and each named fault.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

using FaultsTest = AdapterFixture;

constexpr std::uint32_t kNop = 0x00030001;

TEST_F(FaultsTest, FailedMessageRepliesPreserveTheFrame)
{
    struct Case {
        const char *name;
        std::vector<std::uint32_t> message;
        std::uint8_t code;
    } cases[] = {
        {"unknown TID", {0x00040001, 0x27001555, 0, 0xA1}, 0x8D},
        {"unknown function", {0x00040001, 0x42001000, 0, 0xA2}, 0xFF},
        {"function the port does not do", {0x00040001, 0x27001008, 0, 0xA3}, 0xFF},
        {"longer than its frame", {0x02000001, 0xD1001000, 0, 0xA4}, 0x8C},
        {"private message of another maker",
         {0x000C0001, 0xFF001000, 0, 0xA5, 0x00220081, 0, 0, 0, 0, 0, 0, 0},
         0xFF},
    };
    MakeOperational(SmallConfig(dir_.path()));
    for (const Case &c : cases) {
        std::uint32_t mfa = host_.Send(c.message);
        std::uint64_t r = host_.WaitReply();
        ASSERT_NE(r, 0u) << c.name;
        EXPECT_EQ((host_.ReplyWord(r, 0) >> 8) & 0x20, 0x20u) << c.name;
        EXPECT_EQ(host_.ReplyWord(r, 0) >> 16, 8u) << c.name;
        EXPECT_EQ(host_.ReplyWord(r, 3), c.message[3]) << c.name;
        EXPECT_EQ(host_.ReplyWord(r, 4) >> 24, c.code) << c.name;
        EXPECT_EQ(host_.ReplyWord(r, 7), mfa) << c.name << ": preserved MFA";
        EXPECT_EQ(adapter_->Read32(0, mfa + 12), c.message[3])
            << c.name << ": the frame still holds the message";
        host_.GiveBack(r);
        // The host returns the frame with a NOP in it.
        host_.WriteFrame(mfa, {kNop, 0x00001000, 0});
        host_.SetReg(0x40, mfa);
        host_.Advance(100'000);
        EXPECT_EQ(host_.Reg(0x30) & 0x8, 0u) << c.name << ": a NOP has no reply";
    }
    EXPECT_EQ(adapter_->Stats().failed_messages, 5u);
}

TEST_F(FaultsTest, BlinkStateShowsTheCodeAndAnswersNothingUntilReset)
{
    AdapterConfig c = SmallConfig(dir_.path());
    MakeOperational(c);
    adapter_->StopWithBlinkCode(0x2A, false);
    std::uint8_t cs[16];
    adapter_->ConfigRead(0, cs, 16);
    EXPECT_EQ(cs[9], 0x2A);
    EXPECT_EQ(cs[0x0A], 0xBC);
    EXPECT_EQ(adapter_->Read8(0, c.status_area_offset + 8), 0x2A);
    EXPECT_EQ(adapter_->Read8(0, c.status_area_offset + 9), 0xBC);
    host_.Send({0x00040001, 0xD1001000, 0, 1});
    EXPECT_EQ(host_.WaitReply(5'000'000), 0u);
    std::uint8_t block[88];
    EXPECT_FALSE(host_.StatusGet(block)) << "no status block either";
    // A reset brings it back.
    EXPECT_EQ(host_.ResetIop(), 0x01);
    adapter_->ConfigRead(0, cs, 16);
    EXPECT_NE(cs[0x0A], 0xBC);
    EXPECT_EQ(adapter_->Read8(0, c.status_area_offset + 9), 0);
    host_.Advance(c.reset_time_ns);
    ASSERT_TRUE(host_.StatusGet(block));
    EXPECT_EQ(block[10], 0x02);
}

TEST_F(FaultsTest, PersistentBlinkSurvivesAReset)
{
    AdapterConfig c = SmallConfig(dir_.path());
    MakeOperational(c);
    adapter_->StopWithBlinkCode(0x5A, true);
    EXPECT_EQ(host_.ResetIop(), 0x01);
    host_.Advance(c.reset_time_ns * 2);
    EXPECT_EQ(adapter_->Read8(0, c.status_area_offset + 9), 0xBC);
    std::uint8_t block[88];
    EXPECT_FALSE(host_.StatusGet(block));
}

// Each named fault, armed at once, against the exchange it spoils.
TEST_F(FaultsTest, NamedFaultsSpoilTheirExchange)
{
    using K = FaultConfig::Kind;
    struct Case {
        const char *name;
        K kind;
        std::function<void(FakeHost &, Adapter &)> check;
    } cases[] = {
        {"no free frame twice", K::NoFreeFrame,
         [](FakeHost &h, Adapter &) {
             EXPECT_EQ(h.TakeFrame(), 0xFFFFFFFFu);
             EXPECT_NE(h.TakeFrame(), 0xFFFFFFFFu);
         }},
        {"reply dropped", K::DropReply,
         [](FakeHost &h, Adapter &) {
             h.Send({0x00040001, 0xD1001000, 0, 1});
             EXPECT_EQ(h.WaitReply(5'000'000), 0u);
             h.Send({0x00040001, 0xD1001000, 0, 2});
             EXPECT_NE(h.WaitReply(), 0u) << "only once";
         }},
        {"reply delayed", K::DelayReply,
         [](FakeHost &h, Adapter &) {
             h.Send({0x00040001, 0xD1001000, 0, 1});
             EXPECT_EQ(h.WaitReply(5'000'000), 0u);
             EXPECT_NE(h.WaitReply(20'000'000), 0u);
         }},
        {"failed-message reply", K::FailReply,
         [](FakeHost &h, Adapter &) {
             h.Send({0x00040001, 0xD1001000, 0, 1});
             std::uint64_t r = h.WaitReply();
             ASSERT_NE(r, 0u);
             EXPECT_EQ((h.ReplyWord(r, 0) >> 8) & 0x20, 0x20u);
         }},
        {"error reply with sense", K::ErrorReply,
         [](FakeHost &h, Adapter &a) {
             std::uint64_t data = h.Alloc(512);
             std::uint16_t tid = a.DeviceTid("disk0");
             h.Send({0x000E00C1, 0xFF001000u | tid, 0, 1, 0x001B0081, tid, 0x60A00006, 0, 0, 0, 0,
                     0, 0xD0000000, static_cast<std::uint32_t>(data)});
             std::uint64_t r = h.WaitReply();
             ASSERT_NE(r, 0u);
             EXPECT_EQ(h.ReplyWord(r, 4) & 0xFFFF, 0x0402u);
             EXPECT_EQ(h.At(r + 28)[2], 0x04);
             EXPECT_EQ(h.At(r + 28)[12], 0x44);
         }},
        {"status bit without reply", K::SpuriousStatus,
         [](FakeHost &h, Adapter &a) {
             EXPECT_EQ(h.Reg(0x30) & 0x8, 0x8u);
             EXPECT_TRUE(a.InterruptAsserted());
             EXPECT_EQ(h.Reg(0x44), 0xFFFFFFFFu);
             EXPECT_EQ(h.Reg(0x30) & 0x8, 0u);
         }},
        {"system table refused", K::SysTabRefused,
         [](FakeHost &h, Adapter &) {
             std::uint64_t t = h.Alloc(528);
             h.Send({0x000C0000, 0xA3001000, 0, 1, 0, 0, 0x10000000 | 528,
                     static_cast<std::uint32_t>(t), 0x10000000, 0, 0xD0000000, 0});
             std::uint64_t r = h.WaitReply();
             ASSERT_NE(r, 0u);
             EXPECT_NE(h.ReplyWord(r, 4) >> 24, 0u);
         }},
        {"enable refused", K::SysEnableRefused,
         [](FakeHost &h, Adapter &) {
             h.Send({0x00040001, 0xD1001000, 0, 1});
             std::uint64_t r = h.WaitReply();
             ASSERT_NE(r, 0u);
             EXPECT_NE(h.ReplyWord(r, 4) >> 24, 0u);
         }},
        {"reset refused", K::ResetRefused,
         [](FakeHost &h, Adapter &) { EXPECT_EQ(h.ResetIop(), 0x02); }},
        {"status never completes", K::StatusNever,
         [](FakeHost &h, Adapter &) {
             std::uint8_t block[88];
             EXPECT_FALSE(h.StatusGet(block));
             EXPECT_TRUE(h.StatusGet(block)) << "only once";
         }},
        {"medium error", K::MediumError,
         [](FakeHost &h, Adapter &a) {
             std::uint64_t data = h.Alloc(512);
             std::uint16_t tid = a.DeviceTid("disk0");
             h.Send({0x000E00C1, 0xFF001000u | tid, 0, 1, 0x001B0081, tid, 0x60A0000A, 0x28, 0x0700,
                     0x01, 0, 512, 0xD0000000 | 512, static_cast<std::uint32_t>(data)});
             std::uint64_t r = h.WaitReply();
             ASSERT_NE(r, 0u);
             EXPECT_EQ(h.ReplyWord(r, 4) & 0xFFFF, 0x0402u);
             EXPECT_EQ(h.At(r + 28)[2], 0x03);
             EXPECT_EQ(h.At(r + 28)[6], 7) << "the LBA";
         }},
        {"power loss", K::PowerLoss, [](FakeHost &, Adapter &a) { EXPECT_EQ(a.IopState(), 0x01); }},
        {"outbound init never completes", K::OutboundInitNever,
         [](FakeHost &h, Adapter &) { EXPECT_EQ(h.OutboundInit(4), 1u) << "stays in progress"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        jex::test::TempDir dir;
        FakeHost host;
        Adapter a(SmallConfig(dir.path()));
        ASSERT_EQ(a.Open(), "");
        host.adapter = &a;
        a.Attach(&host);
        ASSERT_EQ(host.BringUp(), "");
        FaultConfig f;
        f.kind = c.kind;
        f.count = 1;
        f.delay_ns = 10'000'000;
        f.device = "disk0";
        f.lba = 7;
        a.InjectFault(f);
        c.check(host, a);
    }
}

TEST_F(FaultsTest, TriggersByTimeByCountAndAtRandom)
{
    AdapterConfig c = SmallConfig(dir_.path());
    FaultConfig timed;
    timed.kind = FaultConfig::Kind::Blink;
    timed.code = 0x33;
    timed.has_time = true;
    timed.at_ns = 500'000'000;
    c.faults.push_back(timed);
    MakeOperational(c);
    FaultConfig counted;
    counted.kind = FaultConfig::Kind::DropReply;
    counted.after_messages = adapter_->Stats().messages + 1;
    counted.function = 0xD1;
    adapter_->InjectFault(counted);
    host_.Send({0x00040001, 0xD1001000, 0, 1});  // the next message
    EXPECT_NE(host_.WaitReply(), 0u);
    host_.Send({0x00040001, 0xD1001000, 0, 2});  // the one after: dropped
    EXPECT_EQ(host_.WaitReply(5'000'000), 0u);
    EXPECT_NE(adapter_->Read8(0, c.status_area_offset + 9), 0xBC);
    host_.Advance(500'000'000);
    EXPECT_EQ(adapter_->Read8(0, c.status_area_offset + 8), 0x33);
    EXPECT_EQ(adapter_->Read8(0, c.status_area_offset + 9), 0xBC);

    // Random faults follow the seed: two runs with the same seed agree.
    auto drops = [&](std::uint64_t seed) {
        jex::test::TempDir dir;
        FakeHost host;
        AdapterConfig rc = SmallConfig(dir.path());
        rc.seed = seed;
        FaultConfig random;
        random.kind = FaultConfig::Kind::DropReply;
        random.probability = 0.3;
        random.count = 1000;
        random.function = 0xD1;
        Adapter a(rc);
        EXPECT_EQ(a.Open(), "");
        host.adapter = &a;
        a.Attach(&host);
        std::string pattern;
        if (host.BringUp() != "")
            return std::string("bring-up failed");
        a.InjectFault(random);
        for (int i = 0; i < 40; ++i) {
            host.Send({0x00040001, 0xD1001000, 0, static_cast<std::uint32_t>(i)});
            std::uint64_t r = host.WaitReply(200'000);
            pattern += r ? '.' : 'x';
            if (r)
                host.GiveBack(r);
        }
        return pattern;
    };
    std::string a = drops(99), b = drops(99), other = drops(100);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find('x'), std::string::npos);
    EXPECT_NE(a, other);
}

TEST_F(FaultsTest, DevicesAppearAndVanish)
{
    AdapterConfig c = SmallConfig(dir_.path(), 2);
    c.ports[0].devices[1].present = false;
    MakeOperational(c);
    std::uint64_t lct = host_.Alloc(1024);
    auto entries = [&] {
        host_.Send({0x00080061, 0xA2001000, 0, 1, 0xFFFFFFFF, 0, 0xD0000000 | 1024,
                    static_cast<std::uint32_t>(lct)});
        std::uint64_t r = host_.WaitReply();
        EXPECT_NE(r, 0u);
        if (r)
            host_.GiveBack(r);
        return ((host_.Word(lct) & 0xFFFF) * 4 - 12) / 36;
    };
    EXPECT_EQ(entries(), 2u);  // port and disk0
    FaultConfig appear;
    appear.kind = FaultConfig::Kind::DeviceAppear;
    appear.device = "disk1";
    adapter_->InjectFault(appear);
    EXPECT_EQ(entries(), 2u) << "not before a bus scan";
    host_.Send({0x00040001, 0x89001000u | adapter_->PortTid(0), 0, 2});
    std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    host_.GiveBack(r);
    EXPECT_EQ(entries(), 3u);
    FaultConfig vanish;
    vanish.kind = FaultConfig::Kind::DeviceVanish;
    vanish.device = "disk0";
    adapter_->InjectFault(vanish);
    EXPECT_EQ(entries(), 2u);
}

TEST_F(FaultsTest, PowerLossDropsWritesNeitherForcedNorFlushed)
{
    AdapterConfig c = SmallConfig(dir_.path(), 1, 64);
    c.ports[0].devices[0].write_cache = true;
    MakeOperational(c);
    std::uint16_t tid = adapter_->DeviceTid("disk0");
    std::uint64_t data = host_.Alloc(512);
    auto write = [&](std::uint8_t lba, std::uint8_t fill, bool fua) {
        std::memset(host_.At(data), fill, 512);
        host_.Send({0x000E00C1, 0xFF001000u | tid, 0, lba, 0x001B0081, tid, 0xA0A0000A,
                    0x2Au | (fua ? 0x0800u : 0u), static_cast<std::uint32_t>(lba) << 8, 0x01, 0,
                    512, 0xD0000000 | 512, static_cast<std::uint32_t>(data)});
        std::uint64_t r = host_.WaitReply();
        ASSERT_NE(r, 0u);
        EXPECT_EQ(host_.ReplyWord(r, 4), 0u);
        host_.GiveBack(r);
    };
    write(1, 0x11, false);
    write(2, 0x22, true);
    write(3, 0x33, false);
    host_.Send(
        {0x000C0001, 0xFF001000u | tid, 0, 9, 0x001B0081, tid, 0x20A0000A, 0x35, 0, 0, 0, 0});
    std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    host_.GiveBack(r);
    write(4, 0x44, false);
    write(3, 0x55, false);
    std::uint64_t epoch = adapter_->Disk(tid)->Epoch();
    adapter_->PowerLoss();
    // A write issued before the power loss and still on its way is lost too.
    std::uint8_t late[512];
    std::memset(late, 0x99, sizeof late);
    EXPECT_EQ(adapter_->Disk(tid)->Write(1, 1, late, false, epoch).status,
              DiskResult::Status::IoError);
    std::uint8_t block[512];
    const std::pair<int, std::uint8_t> expect[] = {{1, 0x11}, {2, 0x22}, {3, 0x33}, {4, 0x00}};
    for (auto [lba, fill] : expect) {
        adapter_->Disk(tid)->Read(lba, 1, block);
        EXPECT_EQ(block[0], fill) << "LBA " << lba;
        EXPECT_EQ(block[511], fill) << "LBA " << lba;
    }
    EXPECT_EQ(adapter_->IopState(), 0x01) << "the IOP starts again from power on";
}

// A power loss set off by the message being taken: the message is lost with
// the IOP's state, and every inbound frame, that message's among them, is
// free exactly once afterwards, so the host is never handed one frame twice.
TEST_F(FaultsTest, PowerLossWhileAMessageIsTakenFreesEachFrameOnce)
{
    AdapterConfig c = SmallConfig(dir_.path());
    MakeOperational(c);
    FaultConfig power;
    power.kind = FaultConfig::Kind::PowerLoss;
    power.after_messages = adapter_->Stats().messages;  // the next message sets it off
    adapter_->InjectFault(power);
    host_.Send({0x00040001, 0xD1001000, 0, 1});
    host_.Advance(100'000'000);
    EXPECT_EQ(adapter_->Stats().messages, power.after_messages + 1);
    EXPECT_EQ(host_.Reg(0x30) & 0x8, 0u) << "the message is lost with the IOP's state";
    std::set<std::uint32_t> frames;
    std::uint32_t taken = 0;
    for (std::uint32_t mfa = host_.TakeFrame(); mfa != 0xFFFFFFFF && taken <= c.frame_count; mfa = host_.TakeFrame()) {
        frames.insert(mfa);
        ++taken;
    }
    EXPECT_EQ(taken, c.frame_count);
    EXPECT_EQ(frames.size(), taken) << "a frame handed out twice";
}

}  // namespace
}  // namespace adapter::test
