// HRT, LCT and the parameter groups the driver reads, byte for byte, and
// the LCT's change notification with devices added, removed and claimed.
#include <gtest/gtest.h>

#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

class TablesTest : public AdapterFixture {
  protected:
    void SetUp() override
    {
        AdapterConfig c = SmallConfig(dir_.path(), 2);
        PortConfig narrow;
        narrow.bus_type = 0x01;
        narrow.initiator_id = 6;
        c.ports.push_back(narrow);
        c.status_area_offset = 0x900;
        c.hardware.cache_mb = cache_mb_;
        MakeOperational(c);
        buffer_ = host_.Alloc(4096);
    }

    // Sends a message and returns its reply word 4 (status), giving the
    // frame back; fails the test when no reply comes.
    std::uint32_t Exchange(const std::vector<std::uint32_t> &message,
                           std::uint64_t *reply = nullptr)
    {
        host_.Send(message);
        std::uint64_t r = host_.WaitReply();
        EXPECT_NE(r, 0u) << "no reply to function " << (message[1] >> 24);
        if (!r)
            return 0xFFFFFFFF;
        if (reply)
            *reply = r;
        std::uint32_t status = host_.ReplyWord(r, 4);
        host_.GiveBack(r);
        return status;
    }

    std::vector<std::uint8_t> ParamsGet(std::uint16_t tid, std::uint16_t group,
                                        std::uint32_t result_length = 64)
    {
        std::uint64_t list = buffer_ + 2048;
        std::uint8_t *l = host_.At(list);
        std::memset(l, 0xEE, 1024);
        const std::uint8_t ops[10] = {1,
                                      0,
                                      0,
                                      0,
                                      1,
                                      0,
                                      static_cast<std::uint8_t>(group),
                                      static_cast<std::uint8_t>(group >> 8),
                                      0xFF,
                                      0xFF};
        std::memcpy(l, ops, 10);
        EXPECT_EQ(Exchange({0x00090051, 0x06001000u | tid, 0, 9, 0, 0x50000000 | 10,
                            static_cast<std::uint32_t>(list), 0xD0000000 | result_length,
                            static_cast<std::uint32_t>(list + 8)}),
                  0u);
        return std::vector<std::uint8_t>(l + 8, l + 8 + result_length);
    }

    std::uint64_t buffer_ = 0;
    std::uint32_t cache_mb_ = 64;
};

// An adapter whose cache is too large for the 32-bit byte count of the IOP's
// group 0x0000.
class LargeCacheTablesTest : public TablesTest {
  protected:
    LargeCacheTablesTest() { cache_mb_ = 8192; }
};

TEST_F(TablesTest, HrtListsEachPortWithItsIndexAndTid)
{
    std::memset(host_.At(buffer_), 0xEE, 64);
    ASSERT_EQ(Exchange({0x00060041, 0xA8001000, 0, 3, 0xD0000000 | 256,
                        static_cast<std::uint32_t>(buffer_)}),
              0u);
    const std::uint8_t *h = host_.At(buffer_);
    const std::uint8_t expect[40] = {
        2,    0, 4, 0, 0,    0, 0, 0,                          // two entries of 4 words
        0x08, 0, 0, 0, 0x08, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,  // port 0, TID 0x008
        0x09, 0, 1, 0, 0x09, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0,  // port 1, TID 0x009
    };
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(h[i], expect[i]) << "HRT byte " << i;
    EXPECT_EQ(h[40], 0xEE) << "nothing past the table";
}

TEST_F(TablesTest, LctListsPortsAndUnclaimedDevices)
{
    std::memset(host_.At(buffer_), 0xEE, 512);
    std::uint64_t r = 0;
    ASSERT_EQ(Exchange({0x00080061, 0xA2001000, 0, 4, 0xFFFFFFFF, 0, 0xD0000000 | 1024,
                        static_cast<std::uint32_t>(buffer_)},
                       &r),
              0u);
    const std::uint8_t *t = host_.At(buffer_);
    std::uint32_t size = 12 + 4 * 36;
    EXPECT_EQ(host_.Word(buffer_) & 0xFFFF, size / 4) << "TableSize";
    EXPECT_EQ(host_.Word(buffer_ + 8), adapter_->LctChangeIndicator());
    struct Row {
        std::uint16_t tid, cls, user, parent;
    } rows[] = {{0x008, 0x080, 0xFFF, 0},
                {0x009, 0x080, 0xFFF, 0},
                {0x020, 0x010, 0xFFF, 0x008},
                {0x021, 0x010, 0xFFF, 0x008}};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t e = buffer_ + 12 + 36 * i;
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(host_.Word(e) & 0xFFFF, 9u) << "TableEntrySize";
        EXPECT_EQ((host_.Word(e) >> 16) & 0xFFF, rows[i].tid);
        EXPECT_EQ(host_.Word(e + 12) & 0xFFF, rows[i].cls);
        EXPECT_EQ(host_.Word(e + 20) & 0xFFF, rows[i].user);
        EXPECT_EQ((host_.Word(e + 20) >> 12) & 0xFFF, rows[i].parent);
    }
    EXPECT_EQ(t[size], 0xEE);
    EXPECT_EQ(host_.ReplyWord(r, 5), size) << "bytes written";
}

TEST_F(TablesTest, LctIsCutToTheBufferAndKeepsItsFullSize)
{
    std::memset(host_.At(buffer_), 0xEE, 512);
    ASSERT_EQ(Exchange({0x00080061, 0xA2001000, 0, 4, 0xFFFFFFFF, 0, 0xD0000000 | 60,
                        static_cast<std::uint32_t>(buffer_)}),
              0u);
    EXPECT_EQ(host_.Word(buffer_) & 0xFFFF, (12u + 4 * 36) / 4);
    EXPECT_EQ(host_.At(buffer_)[60], 0xEE);
}

TEST_F(TablesTest, ParameterGroupsByteForByte)
{
    struct Case {
        const char *name;
        std::uint16_t tid, group;
        std::vector<std::uint8_t> expect;  // result bytes from offset 0
    } cases[] = {
        {"IOP 0x8000", 0, 0x8000, {1, 0, 0, 0, 4,    0, 0, 0,    0x00, 0x09,
                                   0, 0, 0, 0, 0x40, 0, 0, 0x10, 0,    0}},
        {"wide port 0x0000", 0x008, 0x0000, {1, 0, 0,   0,   5,   0,   0,   0, 0x10, 0,
                                             0, 0, 'S', 'C', 'S', 'I', '0', 0, 0,    0}},
        {"narrow port 0x0000", 0x009, 0x0000, {1, 0, 0, 0, 5, 0, 0, 0, 0x01}},
        {"wide port 0x0200", 0x008, 0x0200, {1, 0, 0, 0, 4, 0, 0,  0, 2, 0,
                                             0, 0, 7, 0, 0, 0, 32, 0, 0, 0}},
        {"narrow port 0x0200", 0x009, 0x0200, {1, 0, 0, 0, 4, 0, 0,  0, 1, 0,
                                               0, 0, 6, 0, 0, 0, 16, 0, 0, 0}},
        {"unknown group", 0x008, 0x1234, {1, 0, 0, 0, 1, 0, 0x07, 0}},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> got = ParamsGet(c.tid, c.group);
        for (std::size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_EQ(got[i], c.expect[i]) << c.name << " byte " << i;
    }
}

// Field 2 of the IOP's group 0x0000 is the cache in bytes, result bytes 12 to
// 15 (after the 8-byte header and two 16-bit fields).
std::uint32_t CacheBytes(const std::vector<std::uint8_t> &result)
{
    return result[12] | result[13] << 8 | result[14] << 16 | static_cast<std::uint32_t>(result[15]) << 24;
}

TEST_F(TablesTest, IopGroupZeroGivesTheCacheInBytes)
{
    EXPECT_EQ(CacheBytes(ParamsGet(0, 0x0000)), 64u << 20);
}

TEST_F(LargeCacheTablesTest, IopGroupZeroGivesTheLargestCountForACachePastItsRange)
{
    EXPECT_EQ(CacheBytes(ParamsGet(0, 0x0000)), 0xFFFFFFFFu) << "8 GiB, not wrapped to 0";
}

TEST_F(TablesTest, LctNotifyWithIndicatorWaitsForAChange)
{
    std::uint32_t indicator = adapter_->LctChangeIndicator();
    host_.Send({0x00080061, 0xA2001000, 0, 0x77, 0xFFFFFFFF, indicator, 0xD0000000 | 1024,
                static_cast<std::uint32_t>(buffer_)});
    host_.Advance(10'000'000);
    EXPECT_EQ(host_.Reg(0x30) & 0x8, 0u) << "no change, no answer";

    // A device added behind port 0 shows only after a bus scan of that port.
    DeviceConfig d;
    d.name = "late";
    d.image = dir_.File("late.img");
    d.blocks = 100;
    std::string error;
    std::uint16_t tid = adapter_->AddDevice(0, d, false, &error);
    ASSERT_NE(tid, 0) << error;
    host_.Advance(1'000'000);
    EXPECT_EQ(host_.Reg(0x30) & 0x8, 0u);
    host_.Send({0x00040001, 0x89001008, 0, 0x99});  // HBA bus scan, port 0
    std::uint64_t first = host_.WaitReply();
    ASSERT_NE(first, 0u);
    std::uint64_t second = host_.WaitReply();
    std::uint64_t lct_reply = host_.ReplyWord(first, 3) == 0x77 ? first : second;
    ASSERT_NE(lct_reply, 0u);
    EXPECT_EQ(host_.ReplyWord(lct_reply, 3), 0x77u);
    EXPECT_EQ(host_.Word(buffer_ + 8), indicator + 1);
    EXPECT_EQ(host_.Word(buffer_) & 0xFFFF, (12u + 5 * 36) / 4) << "the new device is listed";
}

TEST_F(TablesTest, RemovedAndClaimedDevicesLeaveTheUnclaimedSet)
{
    std::uint16_t tid = adapter_->DeviceTid("disk1");
    ASSERT_TRUE(adapter_->ClaimDevice(adapter_->DeviceTid("disk0"), 0x123));
    ASSERT_TRUE(adapter_->RemoveDevice(tid));
    ASSERT_EQ(Exchange({0x00080061, 0xA2001000, 0, 4, 0xFFFFFFFF, 0, 0xD0000000 | 1024,
                        static_cast<std::uint32_t>(buffer_)}),
              0u);
    EXPECT_EQ(host_.Word(buffer_) & 0xFFFF, (12u + 3 * 36) / 4);
    EXPECT_EQ(host_.Word(buffer_ + 12 + 2 * 36 + 20) & 0xFFF, 0x123u) << "claimed: UserTID set";
    // A removed device's TID is unknown: a message to it fails.
    host_.Send({0x00040001, 0x27001000u | tid, 0, 5});
    std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    EXPECT_EQ((host_.ReplyWord(r, 0) >> 8) & 0x20, 0x20u);
}

}  // namespace
}  // namespace adapter::test
