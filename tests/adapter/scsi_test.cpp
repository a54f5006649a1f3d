// The private SCSI execute message: data through scatter/gather lists,
// the disk command set, sense data, the IOP's own pages, aborts and resets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "platform/adapter/disk_image.h"
#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

// One element of a scatter/gather list. Message puts the length in the low 24 bits of a word whose
// top byte holds flags, so a run must be shorter than 16 MiB, and it keeps just the low 32 bits of
// phys.
struct HostRun {
    std::uint64_t phys;
    std::uint32_t length;
};

// Holds a copy of the reply's fields, so a test can give the frame back and still compare two
// replies. The defaults look like success apart from ok: with no reply, req_status is 0 too, so
// check ok wherever a missing reply matters.
struct ScsiReply {
    bool ok = false;  // a reply came
    std::uint8_t msg_flags = 0;
    std::uint8_t req_status = 0;
    std::uint16_t detail = 0;  // HBA status << 8 | SCSI status
    std::uint32_t transferred = 0;
    std::uint32_t context = 0;
    std::array<std::uint8_t, 40> sense{};
};

class ScsiTest : public AdapterFixture {
  protected:
    // 4096 blocks put the last LBA at 0x0FFF; the READ CAPACITY answers and the range checks below
    // depend on this size. Derived fixtures override this to bring up a different disk.
    void SetUp() override { MakeOperational(SmallConfig(dir_.path(), 1, 4096)); }

    // Builds the request frame: twelve fixed words, then two words for each run. byte_count is
    // sent as given and is not checked against the sum of the runs, so the caller keeps the two in
    // step.
    std::vector<std::uint32_t> Message(std::uint16_t tid, std::vector<std::uint8_t> cdb,
                                       std::uint16_t direction, const std::vector<HostRun> &runs,
                                       std::uint32_t byte_count, std::uint32_t context)
    {
        std::vector<std::uint32_t> m(12 + 2 * runs.size(), 0);
        // The frame's size in words goes in the upper half: one run makes 14 words, giving
        // 0x000E00C1.
        m[0] = 0xC1 | (static_cast<std::uint32_t>(m.size()) << 16);
        // The target is ORed into the low bits, so it must stay below 0x1000 or it would change
        // the bits above it.
        m[1] = 0xFF001000u | tid;
        m[3] = context;
        m[4] = 0x001B0081;
        m[5] = tid;
        // The CDB's real length has to be taken before the resize below pads it to 16. A 10-byte
        // CDB with direction 0x4000 gives 0x60A0000A.
        m[6] = static_cast<std::uint32_t>(cdb.size()) |
               (static_cast<std::uint32_t>(0x20A0 | direction) << 16);
        cdb.resize(16, 0);
        // CDB bytes fill words 7 to 10, lowest byte first. For a READ(10) of LBA 10, the opcode
        // 0x28 is the low byte of word 7, and CDB byte 5, the 10, makes word 8 equal 0x00000A00.
        for (int i = 0; i < 16; ++i)
            m[7 + i / 4] |= static_cast<std::uint32_t>(cdb[i]) << (8 * (i % 4));
        m[11] = byte_count;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // The last element carries different flags, which mark the end of the list: a lone
            // 512-byte run becomes 0xD0000200. With no runs the loop adds nothing and the frame
            // stays at 12 words.
            std::uint32_t flags = i + 1 == runs.size() ? 0xD0 : 0x10;
            m[12 + 2 * i] = (flags << 24) | runs[i].length;
            m[13 + 2 * i] = static_cast<std::uint32_t>(runs[i].phys);
        }
        return m;
    }

    // Turns the reply address from WaitReply into a ScsiReply and gives the frame back. Zero means
    // no reply came, and the untouched defaults are returned.
    ScsiReply Collect(std::uint64_t r)
    {
        ScsiReply out;
        if (!r)
            return out;
        out.ok = true;
        out.msg_flags = static_cast<std::uint8_t>(host_.ReplyWord(r, 0) >> 8);
        // Word 4 packs two results: the request status in the top byte and the detail code in the
        // low 16 bits, which the narrowing cast keeps.
        std::uint32_t w4 = host_.ReplyWord(r, 4);
        out.req_status = static_cast<std::uint8_t>(w4 >> 24);
        out.detail = static_cast<std::uint16_t>(w4);
        out.transferred = host_.ReplyWord(r, 5);
        out.context = host_.ReplyWord(r, 3);
        // Sense data starts at byte 28, which is word 7 of the reply. It is copied whatever the
        // status, and before GiveBack, after which the frame is no longer the test's to read.
        std::memcpy(out.sense.data(), host_.At(r + 28), 40);
        host_.GiveBack(r);
        return out;
    }

    // Sends one request and waits for its reply. The context is the same each time, so tests with
    // several requests in flight call Message with contexts of their own.
    ScsiReply Scsi(std::uint16_t tid, const std::vector<std::uint8_t> &cdb, std::uint16_t direction,
                   const std::vector<HostRun> &runs, std::uint32_t byte_count)
    {
        host_.Send(Message(tid, cdb, direction, runs, byte_count, 0x4242));
        return Collect(host_.WaitReply());
    }

    // Runs a command on disk0 with a single run at data_. The buffer is first filled with 0xEE, so
    // bytes the adapter did not touch can be told apart, and a write sent this way writes 0xEE. A
    // length of 0 still sends one empty run.
    ScsiReply Simple(const std::vector<std::uint8_t> &cdb, std::uint32_t length,
                     std::uint16_t direction = 0x4000)
    {
        std::memset(host_.At(data_), 0xEE, 4096);
        return Scsi(Tid(), cdb, direction, {{data_, length}}, length);
    }

    std::uint16_t Tid() { return adapter_->DeviceTid("disk0"); }

    // Initialised from the base class's host_, which is already built at this point. Requests in a
    // test share this buffer, so a later command may overwrite what an earlier one returned.
    std::uint64_t data_ = host_.Alloc(64 * 1024, 4096);
};

// The runs are deliberately out of address order, so an adapter that sorted them or treated them
// as one block would put the data in the wrong places.
TEST_F(ScsiTest, WriteAndReadThroughAThreeRunList)
{
    // Three runs of 512, 1024 and 512 bytes scattered over host memory.
    std::vector<HostRun> runs = {{data_ + 8192, 512}, {data_ + 1024, 1024}, {data_ + 20480, 512}};
    std::vector<std::uint8_t> pattern(2048);
    // i * 7 alone repeats every 256 bytes, which would make the four blocks identical. Adding i /
    // 512 sets them apart: byte 0 is 0 and byte 512 is 1, so swapped blocks show up.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    std::size_t at = 0;
    for (const HostRun &run : runs) {
        std::memcpy(host_.At(run.phys), &pattern[at], run.length);
        at += run.length;
    }
    // CDB bytes 2 to 5 hold the LBA, 10, and bytes 7 and 8 the block count, 4. Four blocks of 512
    // bytes match the 2048 bytes of the list.
    ScsiReply w = Scsi(Tid(), {0x2A, 0, 0, 0, 0, 10, 0, 0, 4, 0}, 0x8000, runs, 2048);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.req_status, 0);
    EXPECT_EQ(w.transferred, 2048u);

    // The image holds the bytes in list order at LBA 10.
    std::vector<std::uint8_t> image(2048);
    // Reads the image directly rather than by message, so the check of the write does not lean on
    // the read path.
    ASSERT_EQ(adapter_->Disk(Tid())->Read(10, 4, image.data()).status, DiskResult::Status::Ok);
    EXPECT_EQ(image, pattern);

    // Clears the runs, so that the pattern found afterwards must have come from the read and is
    // not left over from the write.
    for (const HostRun &run : runs)
        std::memset(host_.At(run.phys), 0, run.length);
    // The second run covers offsets 1024 to 2047 of data_, so the guard bytes begin at 2048, in
    // the gap before the run at 8192.
    std::memset(host_.At(data_ + 1024 + 1024), 0x5A, 16);  // just past the second run
    ScsiReply r = Scsi(Tid(), {0x28, 0, 0, 0, 0, 10, 0, 0, 4, 0}, 0x4000, runs, 2048);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.transferred, 2048u);
    at = 0;
    for (const HostRun &run : runs) {
        EXPECT_EQ(0, std::memcmp(host_.At(run.phys), &pattern[at], run.length)) << "run at " << at;
        at += run.length;
    }
    EXPECT_EQ(host_.At(data_ + 2048)[0], 0x5A) << "nothing written past a run";
}

// Reads leave the image's access time as it was: the host's file system
// would otherwise write the file's inode back for reads alone.
TEST_F(ScsiTest, ReadsLeaveTheImagesAccessTimeAlone)
{
    const std::string image = dir_.path() + "/disk0.img";
    // An access time no later than the change time: a file system mounted
    // relatime would update it at the next read.
    const timespec old[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), old, 0), 0);
    ScsiReply r = Simple({0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 4096);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.req_status, 0);
    std::vector<std::uint8_t> direct(4096);
    // Blocks 16 to 23 lie outside the 0 to 7 read by message, so this is a second read of the
    // file, made by the direct route, before the access time is looked at.
    ASSERT_EQ(adapter_->Disk(Tid())->Read(16, 8, direct.data()).status, DiskResult::Status::Ok);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000);
}

TEST_F(ScsiTest, CommandSetAnswers)
{
    // The expected values follow from the one 4096-block disk of SetUp: READ CAPACITY gives the
    // last LBA, 0x0FFF, rather than the count, and a block length of 0x200.
    struct Case {
        const char *name;
        std::vector<std::uint8_t> cdb;
        std::uint32_t length;
        // May run past the answer to show where it stopped: INQUIRY with allocation length 5
        // expects five data bytes and then 0xEE, the fill that Simple left in place.
        std::vector<std::uint8_t> expect;  // leading data bytes
        // Follows from the length field in each answer plus the bytes that field leaves out: the
        // serial page is 4 + 8 = 12, MODE SENSE(6) is 1 + 23 = 24 and MODE SENSE(10) is 2 + 34 =
        // 36.
        std::uint32_t transferred;
    } cases[] = {
        {"INQUIRY standard",
         {0x12, 0, 0, 0, 36, 0},
         36,
         {0x00, 0x00, 0x05, 0x02, 31, 0, 0, 0x02, 'J', 'E', 'X', ' '},
         36},
        {"INQUIRY cut to allocation",
         {0x12, 0, 0, 0, 5, 0},
         36,
         {0x00, 0x00, 0x05, 0x02, 31, 0xEE},
         5},
        {"VPD supported pages",
         {0x12, 1, 0x00, 0, 255, 0},
         255,
         {0x00, 0x00, 0x00, 3, 0x00, 0x80, 0x83},
         7},
        {"VPD serial",
         {0x12, 1, 0x80, 0, 255, 0},
         255,
         {0x00, 0x80, 0x00, 8, 'J', 'E', 'X', '0', '0', '0', '2', '0'},
         12},
        {"VPD device id",
         {0x12, 1, 0x83, 0, 255, 0},
         255,
         {0x00, 0x83, 0x00, 20, 0x02, 0x01, 0x00, 16, 'J', 'E', 'X'},
         24},
        {"READ CAPACITY(10)",
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         8,
         {0, 0, 0x0F, 0xFF, 0, 0, 2, 0},
         8},
        {"READ CAPACITY(16)",
         {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
         32,
         {0, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0, 0, 2, 0, 0},
         32},
        {"MODE SENSE(6) caching",
         {0x1A, 0x08, 0x08, 0, 255, 0},
         255,
         {23, 0, 0x10, 0, 0x08, 0x12, 0x00},
         24},
        {"MODE SENSE(10) caching with descriptor",
         {0x5A, 0, 0x08, 0, 0, 0, 0, 0, 255, 0},
         255,
         {0, 34, 0, 0x10, 0, 0, 0, 8, 0, 0, 0x10, 0, 0, 0, 2, 0, 0x08, 0x12},
         36},
        {"REQUEST SENSE empty", {0x03, 0, 0, 0, 18, 0}, 18, {0x70, 0, 0, 0, 0, 0, 0, 10}, 18},
    };
    for (const Case &c : cases) {
        ScsiReply r = Simple(c.cdb, c.length);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.req_status, 0) << c.name;
        EXPECT_EQ(r.transferred, c.transferred) << c.name;
        for (std::size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_EQ(host_.At(data_)[i], c.expect[i]) << c.name << " byte " << i;
    }
    // These commands move no data, so they go out with direction 0, no runs and a byte count of 0.
    for (auto cdb : {std::vector<std::uint8_t>{0x00, 0, 0, 0, 0, 0},
                     {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     {0x1B, 0, 0, 0, 1, 0},
                     {0x2F, 0, 0, 0, 0, 0, 0, 0, 8, 0}}) {
        ScsiReply r = Scsi(Tid(), cdb, 0, {}, 0);
        EXPECT_TRUE(r.ok && r.req_status == 0) << "opcode " << int(cdb[0]);
    }
}

TEST_F(ScsiTest, EveryReadAndWriteFormAddressesTheSameBlocks)
{
    // Each write form puts a pattern at its LBA; each read form must find it.
    struct Form {
        const char *name;
        std::vector<std::uint8_t> write,
            read;  // two blocks at LBA 0x123 (READ(6)/WRITE(6): 21-bit LBA)
    } forms[] = {
        {"(6)", {0x0A, 0x00, 0x01, 0x23, 2, 0}, {0x08, 0x00, 0x01, 0x23, 2, 0}},
        {"(10)", {0x2A, 0, 0, 0, 0x01, 0x23, 0, 0, 2, 0}, {0x28, 0, 0, 0, 0x01, 0x23, 0, 0, 2, 0}},
        {"(16)",
         {0x8A, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0, 0, 0, 2, 0, 0},
         {0x88, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0, 0, 0, 2, 0, 0}},
    };
    std::uint8_t fill = 0x40;
    for (const Form &w : forms) {
        // A new value for each write form (0x41, 0x42, 0x43), so a write that went astray cannot
        // pass on the data of the form before it.
        ++fill;
        std::memset(host_.At(data_), fill, 1024);
        ScsiReply r = Scsi(Tid(), w.write, 0x8000, {{data_, 1024}}, 1024);
        ASSERT_EQ(r.req_status, 0) << "WRITE" << w.name;
        std::uint8_t block[512];
        // Two blocks were written at 0x123, so the second is 0x124. Its last byte is right only if
        // both the address and the count were decoded properly.
        adapter_->Disk(Tid())->Read(0x124, 1, block);
        EXPECT_EQ(block[511], fill) << "WRITE" << w.name << " lands at LBA 0x123";
        for (const Form &rd : forms) {
            // Without this the buffer would still hold the fill from the write, and a read that
            // moved nothing would pass.
            std::memset(host_.At(data_), 0, 1024);
            ScsiReply q = Scsi(Tid(), rd.read, 0x4000, {{data_, 1024}}, 1024);
            EXPECT_EQ(q.transferred, 1024u) << "READ" << rd.name;
            EXPECT_EQ(host_.At(data_)[1023], fill) << "WRITE" << w.name << " then READ" << rd.name;
        }
    }
    // READ(6) with length 0 moves 256 blocks.
    std::uint64_t big = host_.Alloc(256 * 512, 4096);
    ScsiReply r = Scsi(Tid(), {0x08, 0, 0, 0, 0, 0}, 0x4000, {{big, 256 * 512}}, 256 * 512);
    EXPECT_EQ(r.transferred, 256u * 512);
}

TEST_F(ScsiTest, StoppedUnitIsNotReadyUntilStarted)
{
    // Bit 0 of CDB byte 4 chooses the action: clear stops the unit, set starts it, as in the later
    // command of this test.
    EXPECT_EQ(Scsi(Tid(), {0x1B, 0, 0, 0, 0, 0}, 0, {}, 0).req_status, 0);
    ScsiReply t = Scsi(Tid(), {0x00, 0, 0, 0, 0, 0}, 0, {}, 0);
    EXPECT_EQ(t.detail, 0x0402);
    EXPECT_EQ(t.sense[2], 0x02) << "NOT READY";
    // The medium is refused as well, not just TEST UNIT READY: a read that would otherwise be
    // valid gets the same sense key.
    EXPECT_EQ(Simple({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512).sense[2], 0x02);
    EXPECT_EQ(Scsi(Tid(), {0x1B, 0, 0, 0, 1, 0}, 0, {}, 0).req_status, 0);
    EXPECT_EQ(Scsi(Tid(), {0x00, 0, 0, 0, 0, 0}, 0, {}, 0).req_status, 0);
}

TEST_F(ScsiTest, UnsupportedCommandsAndBadRangesAnswerCheckCondition)
{
    // The range cases probe the edges. LBA 0x0FFF with two blocks starts on the last valid block
    // and ends one past it, yet nothing may move. LBA 0xFF00000000000000 times 512 wraps to 0 in
    // 64 bits, so a check made on byte offsets would let it through.
    struct Case {
        const char *name;
        std::vector<std::uint8_t> cdb;
        std::uint8_t key, asc;
    } cases[] = {
        {"unknown opcode", {0xC5, 0, 0, 0, 0, 0}, 0x05, 0x20},
        {"FORMAT UNIT", {0x04, 0, 0, 0, 0, 0}, 0x05, 0x20},
        {"READ past the end", {0x28, 0, 0, 0, 0x0F, 0xFF, 0, 0, 2, 0}, 0x05, 0x21},
        {"READ(16) huge LBA", {0x88, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0x05, 0x21},
        {"INQUIRY page without EVPD", {0x12, 0, 0x80, 0, 36, 0}, 0x05, 0x24},
        {"MODE SENSE unknown page", {0x1A, 0, 0x19, 0, 255, 0}, 0x05, 0x24},
    };
    for (const Case &c : cases) {
        ScsiReply r = Simple(c.cdb, 512);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_NE(r.req_status, 0) << c.name;
        EXPECT_EQ(r.detail, 0x0402) << c.name << ": COMPLETE_WITH_ERROR, CHECK CONDITION";
        EXPECT_EQ(r.transferred, 0u) << c.name;
        EXPECT_EQ(r.sense[0], 0x70) << c.name;
        EXPECT_EQ(r.sense[2], c.key) << c.name;
        // Additional length 10 counts bytes 8 to 17, which makes 18 bytes in all, the amount
        // REQUEST SENSE returns below.
        EXPECT_EQ(r.sense[7], 10) << c.name;
        EXPECT_EQ(r.sense[12], c.asc) << c.name;
        // REQUEST SENSE hands the same sense out once more.
        EXPECT_EQ(Simple({0x03, 0, 0, 0, 18, 0}, 18).transferred, 18u) << c.name;
        EXPECT_EQ(host_.At(data_)[12], c.asc) << c.name;
    }
}

TEST_F(ScsiTest, WrongDirectionOrShortBufferIsADataOverrun)
{
    // A READ sent with the direction used for writes: the CDB and the message disagree about which
    // way the data goes.
    ScsiReply r = Simple({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, 0x8000);
    EXPECT_EQ(r.detail, 0x1200);
    r = Simple({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 512, 0x4000);
    EXPECT_EQ(r.detail, 0x1200) << "two blocks into 512 bytes";
    r = Simple({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 4096, 0x4000);
    EXPECT_EQ(r.req_status, 0);
    EXPECT_EQ(r.transferred, 512u) << "a bigger buffer is an underrun";
}

TEST_F(ScsiTest, IopPagesNvramAndHardware)
{
    // MODE SENSE(10) page 0x2E and LOG SENSE page 0x33 as the driver reads them.
    ScsiReply r = Scsi(0, {0x5A, 0x08, 0x2E, 0, 0, 0, 0, 2, 0, 0}, 0x4000, {{data_, 512}}, 512);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.req_status, 0);
    // The page starts after an 8-byte header with no block descriptor, so buffer offset 0x3D is
    // page offset 0x35.
    EXPECT_EQ(host_.At(data_)[8], 0x2E);
    EXPECT_EQ(host_.At(data_)[0x3D] & 0x18, 0) << "defaults: flush and FUA used";
    // CDB byte 2 holds the page code in its low six bits: 0x73 & 0x3F is 0x33, the code the answer
    // carries in its first byte.
    r = Scsi(0, {0x4D, 0, 0x73, 0, 0, 0, 0, 2, 0, 0}, 0x4000, {{data_, 512}}, 512);
    ASSERT_TRUE(r.ok);
    const std::uint8_t *p = host_.At(data_);
    EXPECT_EQ(p[0], 0x33);
    // Walk to parameter 4 and 6.
    std::uint32_t page_length = p[2] << 8 | p[3];
    bool saw4 = false, saw6 = false;
    // The page length leaves out the 4-byte page header, hence the 4 in the bound. Each parameter
    // has a 4-byte header whose last byte is its data length, so 8 data bytes move `at` from 4 to
    // 16. The step is at least 4, so a zero length cannot stall the walk.
    for (std::uint32_t at = 4; at + 4 <= 4 + page_length; at += 4 + p[at + 3]) {
        std::uint16_t code = static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
        if (code == 4)
            saw4 = (p[at + 4] << 24 | p[at + 5] << 16 | p[at + 6] << 8 | p[at + 7]) == 64;
        if (code == 6)
            saw6 = p[at + 5] & 0x10;
    }
    EXPECT_TRUE(saw4) << "cache memory 64 MB";
    EXPECT_TRUE(saw6) << "quiesce allowed";
    r = Scsi(0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0x4000, {{data_, 512}}, 512);
    EXPECT_EQ(r.detail, 0x0402) << "the IOP has no blocks";
}

TEST_F(ScsiTest, IopPagesFollowTheConfiguration)
{
    jex::test::TempDir own;  // the fixture's adapter holds its image
    AdapterConfig c = SmallConfig(own.path(), 1, 64);
    c.nvram.no_flush = true;
    c.nvram.no_fua = true;
    c.nvram.option_32_08 = true;
    c.hardware.cache_mb = 0;
    c.hardware.quiesce_allowed = false;
    // Declared before the adapter, so it is destroyed after it and the adapter does not outlive
    // the host it is attached to.
    FakeHost host;
    Adapter a(c);
    ASSERT_EQ(a.Open(), "");
    // Host and adapter are linked in both directions before BringUp, which needs the pair
    // connected.
    host.adapter = &a;
    a.Attach(&host);
    ASSERT_EQ(host.BringUp(), "");
    std::uint64_t buf = host.Alloc(512);
    // Message just builds words, so the fixture's version serves here too. Scsi and Collect work
    // on the fixture's host_, so replies from this host are read and given back by hand.
    host.Send(Message(0, {0x5A, 0x08, 0x2E, 0, 0, 0, 0, 2, 0, 0}, 0x4000, {{buf, 512}}, 512, 1));
    std::uint64_t r = host.WaitReply();
    ASSERT_NE(r, 0u);
    EXPECT_EQ(host.At(buf)[0x3D], 0x18) << "no flush and no FUA";
    // Buffer offset 0x3A less the 8-byte header is page offset 0x32, where option_32_08 sets bit
    // 0x08.
    EXPECT_EQ(host.At(buf)[0x3A], 0x08);
    host.GiveBack(r);
    host.Send(Message(0, {0x4D, 0, 0x73, 0, 0, 0, 0, 2, 0, 0}, 0x4000, {{buf, 512}}, 512, 2));
    r = host.WaitReply();
    ASSERT_NE(r, 0u);
    const std::uint8_t *p = host.At(buf);
    bool saw4 = false;
    for (std::uint32_t at = 4; at + 4 <= 4u + (p[2] << 8 | p[3]); at += 4 + p[at + 3]) {
        if (p[at + 1] == 4)
            saw4 = (p[at + 4] | p[at + 5] | p[at + 6] | p[at + 7]) == 0;
        if (p[at + 1] == 6) {
            EXPECT_EQ(p[at + 5] & 0x10, 0) << "quiesce not allowed";
        }
    }
    EXPECT_TRUE(saw4) << "no cache memory";
}

// An image file serves one disk at a time: a second disk on it, of another
// adapter (or program) or of the same one, is refused at open, since each
// would keep its own cache and undo log of the one file. Once the first
// adapter is gone, the image opens again.
TEST_F(ScsiTest, AnImageServesOneDiskAtATime)
{
    // Open returns an empty string on success, in which this text cannot be found, so the checks
    // below fail if the open is let through.
    const std::string in_use = "is in use by another disk";
    {
        Adapter second(SmallConfig(dir_.path(), 1, 4096));
        EXPECT_NE(second.Open().find(in_use), std::string::npos) << "the fixture's adapter has disk0.img open";
    }
    jex::test::TempDir own;
    AdapterConfig shared = SmallConfig(own.path(), 2, 64);
    // Points both devices at one file, so the clash arises inside a single adapter rather than
    // between two.
    shared.ports[0].devices[1].image = shared.ports[0].devices[0].image;
    {
        Adapter twice(shared);
        EXPECT_NE(twice.Open().find(in_use), std::string::npos) << "two disks of one adapter on one image";
    }
    {
        // The inner scope destroys this adapter before `again` opens the same image; without it
        // the two would overlap and the second open would be refused.
        Adapter first(SmallConfig(own.path(), 1, 64));
        ASSERT_EQ(first.Open(), "");
    }
    Adapter again(SmallConfig(own.path(), 1, 64));
    EXPECT_EQ(again.Open(), "") << "the image is free once its adapter is gone";
}

TEST_F(ScsiTest, AbortAnswersTheAbortedRequestFirst)
{
    host_.Send(
        Message(Tid(), {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 0x4000, {{data_, 4096}}, 4096, 0x1111));
    host_.Advance(adapter_->Config().message_latency_ns);  // taken, its disk step not done yet
    // The abort has its own context, 0x2222, and names its victim by context in the last word,
    // 0x1111.
    host_.Send({0x00050001, 0x83001000u | Tid(), 0, 0x2222, 0x1111});
    // The order of these two calls is part of the test: the aborted read must be answered before
    // the abort itself.
    ScsiReply first = Collect(host_.WaitReply());
    ScsiReply second = Collect(host_.WaitReply());
    EXPECT_EQ(first.context, 0x1111u);
    EXPECT_EQ(first.detail >> 8, 0x02) << "REQUEST_ABORTED";
    EXPECT_EQ(second.context, 0x2222u);
    EXPECT_EQ(second.req_status, 0);
    // Nothing left to abort: UNABLE_TO_ABORT.
    host_.Send({0x00050001, 0x83001000u | Tid(), 0, 0x3333, 0x1111});
    ScsiReply third = Collect(host_.WaitReply());
    EXPECT_NE(third.req_status, 0);
    EXPECT_EQ(third.detail >> 8, 0x03);
}

TEST_F(ScsiTest, ResetsTerminateTheRequestsTheyCover)
{
    struct Case {
        const char *name;
        std::uint32_t function;
        // A bus reset is addressed to the port and a device reset to the disk, so the target
        // differs as well as the function.
        bool to_port;
        std::uint8_t hba;
    } cases[] = {{"bus reset", 0x87, true, 0x0E}, {"device reset", 0x27, false, 0x18}};
    for (const Case &c : cases) {
        // Sent afresh for each case, so the second round also shows that the disk still takes
        // requests after the bus reset.
        host_.Send(Message(Tid(), {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 0x4000, {{data_, 4096}}, 4096,
                           0x1111));
        host_.Advance(adapter_->Config().message_latency_ns);  // taken, its disk step not done yet
        std::uint32_t target = c.to_port ? adapter_->PortTid(0) : Tid();
        host_.Send({0x00040001, (c.function << 24) | 0x1000u | target, 0, 0x2222});
        ScsiReply first = Collect(host_.WaitReply());
        ScsiReply second = Collect(host_.WaitReply());
        EXPECT_EQ(first.context, 0x1111u) << c.name;
        EXPECT_EQ(first.detail >> 8, c.hba) << c.name;
        EXPECT_EQ(second.context, 0x2222u) << c.name;
        EXPECT_EQ(second.req_status, 0) << c.name;
    }
}

// A blink stop set off by the message being taken abandons every slot,
// that message's too; its slot is freed once, so that after a reset two
// requests in flight together each keep a slot of their own and both are
// answered.
TEST_F(ScsiTest, BlinkSetOffByAMessageLeavesEverySlotToOneRequest)
{
    FaultConfig blink;
    blink.kind = FaultConfig::Kind::Blink;
    blink.code = 0x2A;
    // Taken from the running message count, so the fault does not depend on how many messages
    // bringing up the adapter took.
    blink.after_messages = adapter_->Stats().messages;  // fires on the next message
    adapter_->InjectFault(blink);
    host_.Send({0x00040001, 0xD1001000, 0, 0x99});
    EXPECT_EQ(host_.WaitReply(5'000'000), 0u) << "the stopped firmware answers nothing";
    ASSERT_EQ(host_.BringUp(), "");

    const std::uint32_t contexts[] = {0x1111, 0x2222, 0x3333};
    for (std::uint32_t i = 0; i < std::size(contexts); ++i) {
        // Each request has its own blocks (LBA 0, 8 and 16) and its own 4096-byte part of data_,
        // so none of them shares a target with another.
        host_.Send(Message(Tid(), {0x28, 0, 0, 0, 0, static_cast<std::uint8_t>(8 * i), 0, 0, 8, 0}, 0x4000,
                           {{data_ + 4096 * i, 4096}}, 4096, contexts[i]));
    }
    std::vector<std::uint32_t> answered;
    for (std::uint32_t i = 0; i < std::size(contexts); ++i) {
        ScsiReply r = Collect(host_.WaitReply());
        EXPECT_TRUE(r.ok) << "reply " << i;
        EXPECT_EQ(r.req_status, 0) << "reply " << i;
        answered.push_back(r.context);
    }
    // Replies may come in any order, so they are sorted before the compare; the contexts are
    // already ascending. One request answered twice while another is lost would still fail.
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, std::vector<std::uint32_t>(std::begin(contexts), std::end(contexts)));
}

TEST_F(ScsiTest, QuiesceStopsDeviceMessagesUntilEnabled)
{
    // Goes to target 0, so it quiesces the whole IOP; the later message with function 0xD1 enables
    // it again.
    host_.Send({0x00040001, 0xC3001000, 0, 0x51});
    ScsiReply q = Collect(host_.WaitReply());
    EXPECT_EQ(q.req_status, 0);
    EXPECT_EQ(adapter_->IopState(), 0x05) << "ready";
    ScsiReply r = Simple({0x00, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(r.msg_flags & 0x20, 0x20) << "refused while quiesced";
    host_.Send({0x00040001, 0xD1001000, 0, 0x52});
    EXPECT_EQ(Collect(host_.WaitReply()).req_status, 0);
    EXPECT_EQ(Simple({0x00, 0, 0, 0, 0, 0}, 0).req_status, 0);
}

TEST_F(ScsiTest, MediumErrorReportsTheLbaAndStopsThere)
{
    // The read below covers LBA 2 to 9, so block 5 is the fourth and 5 - 2 = 3 whole blocks come
    // before it.
    adapter_->Disk(Tid())->AddMediumError(5);
    ScsiReply r = Simple({0x28, 0, 0, 0, 0, 2, 0, 0, 8, 0}, 4096);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.detail, 0x0402);
    EXPECT_EQ(r.transferred, 3u * 512) << "blocks 2, 3 and 4 moved";
    EXPECT_EQ(r.sense[0], 0xF0) << "information valid";
    EXPECT_EQ(r.sense[2], 0x03);
    EXPECT_EQ(r.sense[6], 5) << "information: the LBA";
    EXPECT_EQ(r.sense[12], 0x11);
    // Writing the block reassigns it.
    ScsiReply w = Simple({0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0}, 512, 0x8000);
    EXPECT_EQ(w.req_status, 0);
    // The same read that failed at block 5 now has to run through it.
    EXPECT_EQ(Simple({0x28, 0, 0, 0, 0, 2, 0, 0, 8, 0}, 4096).req_status, 0);
}

// A write with FUA is on the host's disk when it is answered, as after a
// SYNCHRONIZE CACHE; a plain write waits for the next flush.
TEST_F(ScsiTest, ForcedUnitAccessAndFlushesSyncTheImage)
{
    DiskImage &disk = *adapter_->Disk(Tid());
    struct Case {
        const char *name;
        std::vector<std::uint8_t> cdb;
        std::uint32_t length;
        // How far the sync counter must rise during this one command.
        std::uint64_t syncs;
    } cases[] = {
        {"WRITE(10)", {0x2A, 0x00, 0, 0, 0, 8, 0, 0, 1, 0}, 512, 0},
        {"WRITE(10) with FUA", {0x2A, 0x08, 0, 0, 0, 8, 0, 0, 1, 0}, 512, 1},
        {"SYNCHRONIZE CACHE(10)", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
    };
    for (const Case &c : cases) {
        // The counter is cumulative, so each case compares against its own starting value.
        const std::uint64_t before = disk.HostSyncs();
        // A command without data gets an empty list and direction 0. Simple would not do here, as
        // it sends a run even for length 0.
        ScsiReply r = Scsi(Tid(), c.cdb, c.length != 0 ? 0x8000 : 0, c.length != 0 ? std::vector<HostRun>{{data_, c.length}} : std::vector<HostRun>{}, c.length);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.req_status, 0) << c.name;
        EXPECT_EQ(disk.HostSyncs() - before, c.syncs) << c.name;
    }
}

TEST_F(ScsiTest, DmaToMemoryTheHostDoesNotOwnFails)
{
    // Address 0x1000 did not come from the host's Alloc, so the disk command itself is valid and
    // it is the transfer that has to fail.
    ScsiReply r = Scsi(Tid(), {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0x4000, {{0x1000, 512}}, 512);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.req_status, 0);
    EXPECT_EQ(r.detail >> 8, 0x0F);
    EXPECT_GT(adapter_->Stats().dma_refused, 0u);
}

// READ(16) of eight blocks from `lba` on.
std::vector<std::uint8_t> Read16(std::uint64_t lba, std::uint32_t blocks)
{
    std::vector<std::uint8_t> cdb(16, 0);
    cdb[0] = 0x88;
    // SCSI wants the highest byte first: LBA 0x100000002 fills bytes 2 to 9 with 00 00 00 01 00 00
    // 00 02. The block count goes the same way into bytes 10 to 13.
    for (int i = 0; i < 8; ++i)
        cdb[2 + i] = static_cast<std::uint8_t>(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        cdb[10 + i] = static_cast<std::uint8_t>(blocks >> (24 - 8 * i));
    return cdb;
}

// A sparse disk of more than 2^32 blocks.
class LargeDiskTest : public ScsiTest {
  protected:
    // The 64 blocks past 2^32 leave room for a read around a bad block whose address needs more
    // than 32 bits.
    void SetUp() override { MakeOperational(SmallConfig(dir_.path(), 1, (std::uint64_t{1} << 32) + 64)); }
};

// Fixed-format sense has four bytes for the failing block: an address that
// does not fit leaves INFORMATION marked not valid instead of naming
// another block.
TEST_F(LargeDiskTest, MediumErrorInformationIsValidOnlyWhenTheBlockFits)
{
    struct Case {
        const char *name;
        std::uint64_t bad;
        bool valid;
    } cases[] = {
        {"below 2^32", 0xFFFFFFF0u, true},
        {"above 2^32", (std::uint64_t{1} << 32) + 5, false},
    };
    for (const Case &c : cases) {
        adapter_->Disk(Tid())->AddMediumError(c.bad);
        // Starting three blocks early gives both cases the same partial transfer of 3 * 512 bytes,
        // so the address is what differs.
        ScsiReply r = Simple(Read16(c.bad - 3, 8), 4096);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(r.detail, 0x0402) << c.name;
        EXPECT_EQ(r.transferred, 3u * 512) << c.name;
        EXPECT_EQ(r.sense[0], c.valid ? 0xF0 : 0x70) << c.name;
        EXPECT_EQ(r.sense[2], 0x03) << c.name;
        EXPECT_EQ(r.sense[12], 0x11) << c.name;
        // The top byte is widened to unsigned before the shift, since 0xFF << 24 does not fit a
        // signed int.
        const std::uint32_t info = static_cast<std::uint32_t>(r.sense[3]) << 24 | r.sense[4] << 16 |
                                   r.sense[5] << 8 | r.sense[6];
        // A merely truncated address for 2^32 + 5 would read 5 and blame a block that is fine, so
        // 0 is required there.
        EXPECT_EQ(info, c.valid ? static_cast<std::uint32_t>(c.bad) : 0u) << c.name;
    }
}

// A sparse image on a file system that fills up (a tmpfs of 1 MiB in a
// mount namespace of the test's own, where that may be made).
class FullFileSystemTest : public ScsiTest {
  protected:
    void SetUp() override
    {
        // The order matters: first a mount namespace of its own, then private propagation so that
        // the new mount does not spread to the host's namespace, then the tmpfs over the test
        // directory. The chain stops at the first failure, so errno below belongs to that call.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "no private tmpfs here: " << std::strerror(errno);
        }
        // Set before the adapter is brought up, so TearDown unmounts even if that step fails, and
        // leaves things alone when the test was skipped.
        mounted_ = true;
        MakeOperational(SmallConfig(dir_.path(), 1, 16384));  // 8 MiB
    }
    // The unmount is lazy because the adapter may still hold the image open, and a plain unmount
    // would then fail as busy.
    void TearDown() override
    {
        if (mounted_)
            ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted_ = false;
};

TEST_F(FullFileSystemTest, AWriteWithNoRoomLeftIsASpaceAllocationFailure)
{
    std::memset(host_.At(data_), 0x5A, 64 * 1024);
    ScsiReply r;
    std::uint32_t lba = 0;
    // Each write is 128 blocks, or 64 KiB. The file system has room for at most 16 of them, while
    // the disk could take 128, so a failure must come well before the end.
    for (; lba < 16384; lba += 128) {
        const std::vector<std::uint8_t> cdb = {0x2A, 0, static_cast<std::uint8_t>(lba >> 24),
                                               static_cast<std::uint8_t>(lba >> 16), static_cast<std::uint8_t>(lba >> 8),
                                               static_cast<std::uint8_t>(lba), 0, 0, 128, 0};
        r = Scsi(Tid(), cdb, 0x8000, {{data_, 64 * 1024}}, 64 * 1024);
        ASSERT_TRUE(r.ok) << lba;
        // Leaves r holding the failed write's reply, which the checks after the loop examine.
        if (r.req_status != 0)
            break;
    }
    ASSERT_LT(lba, 16384u) << "the 1 MiB file system never filled";
    EXPECT_EQ(r.detail, 0x0402);
    EXPECT_EQ(r.sense[2], 0x07) << "DATA PROTECT";
    EXPECT_EQ(r.sense[12], 0x27);
    EXPECT_EQ(r.sense[13], 0x07) << "space allocation failed write protect";
}

}  // namespace
}  // namespace adapter::test
