// The host's block path without nbdkit: data through the driver lands in
// the image file, requests from many threads at once come back intact,
// unaligned reads work and unaligned writes are refused, and a medium error
// becomes EIO with its sense data in the log. Each test skips when the
// driver shows no disk (request processing not there yet).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/nbdkit/disk_host.h"

namespace {

constexpr std::uint64_t kBlocks = 4096;  // 2 MiB disks

// The two-disk adapter, with `faults` ([[adapter.fault]] tables) after it.
std::string Config(const std::string &faults)
{
    std::string text = R"([[adapter]]
name = "a"
[[adapter.port]]
[[adapter.port.device]]
name = "d0"
image = "d0.img"
blocks = 4096
write_cache = true
[[adapter.port.device]]
name = "d1"
image = "d1.img"
blocks = 4096
)";
    text += faults;
    return text;
}

class DiskHostTest : public ::testing::Test {
protected:
    void Start(const std::string &faults = "", hosting::HostOptions options = {})
    {
        const std::string text = Config(faults);
        const std::string path = dir_.Write("adapters.toml", std::vector<std::uint8_t>(text.begin(), text.end()));
        options.log = [this](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_ += line + "\n";
        };
        ASSERT_EQ(host_.Start(path, options), "");
        if (host_.Exports().empty()) {
            GTEST_SKIP() << "the driver shows no disk (request processing answers every command SELECTION_TIMEOUT)";
        }
        ASSERT_EQ(host_.Exports().size(), 2u);
    }
    std::string Log()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

    jex::test::TempDir dir_;
    hosting::DiskHost host_;
    std::mutex mutex_;
    std::string log_;
};

TEST_F(DiskHostTest, ExportsAreNamedByAdapterBusAndTargetWithTheirCapacity)
{
    Start();
    if (IsSkipped()) {
        return;
    }
    EXPECT_EQ(host_.Exports()[0].name, "a0b0t0");
    EXPECT_EQ(host_.Exports()[1].name, "a0b0t1");
    EXPECT_EQ(host_.Find("")->name, "a0b0t0");
    EXPECT_EQ(host_.Find("a9b0t0"), nullptr);
    for (const hosting::Export &e : host_.Exports()) {
        EXPECT_EQ(e.blocks, kBlocks) << e.name;
        EXPECT_EQ(e.block_size, 512u) << e.name;
    }
}

TEST_F(DiskHostTest, WritesFromManyThreadsLandInTheImageAndReadBackIntact)
{
    Start();
    if (IsSkipped()) {
        return;
    }
    const hosting::Export &disk = *host_.Find("a0b0t1");
    // (offset, size) per thread; sizes cross the driver's per-SRB limit.
    struct Case {
        std::uint64_t offset;
        std::uint32_t size;
    };
    const std::vector<Case> cases = {{0, 512},       {4096, 4096},   {65536, 65536},    {131072, 1048576},
                                     {1310720, 512}, {1314816, 8192}, {1400832, 300544}, {2096640, 512}};
    std::vector<std::thread> threads;
    std::vector<int> results(cases.size(), -1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        threads.emplace_back([&, i] {
            std::vector<std::uint8_t> data(cases[i].size, static_cast<std::uint8_t>(0x10 + i));
            results[i] = host_.Write(disk, data.data(), cases[i].size, cases[i].offset, i % 2 == 0);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    ASSERT_EQ(host_.Flush(disk), 0);
    const std::vector<std::uint8_t> image = jex::test::ReadFileBytes(dir_.File("d1.img"));
    ASSERT_EQ(image.size(), kBlocks * 512);
    // Read back from as many threads at once, twice over: the large reads
    // are the submitting threads' own to copy, side by side.
    std::vector<std::vector<std::uint8_t>> backs(2 * cases.size());
    std::vector<int> reads(backs.size(), -1);
    threads.clear();
    for (std::size_t j = 0; j < backs.size(); ++j) {
        threads.emplace_back([&, j] {
            const Case &k = cases[j % cases.size()];
            backs[j].assign(k.size, 0xEE);
            reads[j] = host_.Read(disk, backs[j].data(), k.size, k.offset);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i], 0) << "case " << i;
        const std::vector<std::uint8_t> want(cases[i].size, static_cast<std::uint8_t>(0x10 + i));
        for (std::size_t j = i; j < backs.size(); j += cases.size()) {
            EXPECT_EQ(reads[j], 0) << "case " << i;
            EXPECT_EQ(backs[j], want) << "case " << i << ": read back";
        }
        EXPECT_TRUE(std::equal(want.begin(), want.end(), image.begin() + cases[i].offset)) << "case " << i
                                                                                           << ": image file";
    }
}

// More requests at once than the adapter has request slots (256), as
// several connections of many threads each send: a full queue is waited
// out, never a failed write, and uses up none of a request's retries (there
// are none here, so that any slot refusal would fail a write).
TEST_F(DiskHostTest, MoreRequestsThanTheAdapterHoldsAllSucceed)
{
    hosting::HostOptions options;
    options.retries = 0;
    Start("", options);
    if (IsSkipped()) {
        return;
    }
    const hosting::Export &disk = *host_.Find("a0b0t1");
    constexpr int kThreads = 128;
    constexpr std::uint32_t kSize = 1 << 20;  // several SRBs each
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::uint8_t> data(kSize, static_cast<std::uint8_t>(t));
            for (int round = 0; round < 3; ++round) {
                failures[t] += host_.Write(disk, data.data(), kSize, (t % 2) * std::uint64_t{kSize}, false) != 0;
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    int total = 0;
    for (int f : failures) {
        total += f;
    }
    EXPECT_EQ(total, 0) << Log().substr(0, 400);
    EXPECT_EQ(Log(), "");
}

TEST_F(DiskHostTest, UnalignedReadsAreServedAndUnalignedWritesRefused)
{
    Start();
    if (IsSkipped()) {
        return;
    }
    const hosting::Export &disk = *host_.Find("a0b0t0");
    std::vector<std::uint8_t> data(2048);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_EQ(host_.Write(disk, data.data(), 2048, 1024, false), 0);
    // (offset, size) inside what was written.
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> reads = {{1025, 1}, {1100, 700}, {1536, 1536}};
    for (const auto &[offset, size] : reads) {
        std::vector<std::uint8_t> back(size, 0xEE);
        EXPECT_EQ(host_.Read(disk, back.data(), size, offset), 0) << "read at " << offset;
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + (offset - 1024))) << "read at " << offset;
    }
    EXPECT_EQ(host_.Write(disk, data.data(), 100, 1024, false), EINVAL);
    EXPECT_EQ(host_.Write(disk, data.data(), 512, 1000, false), EINVAL);
    EXPECT_EQ(host_.Read(disk, data.data(), 1024, kBlocks * 512 - 512), EINVAL) << "past the end";
}

TEST_F(DiskHostTest, AFlushEmptiesTheWriteCache)
{
    Start();
    if (IsSkipped()) {
        return;
    }
    const hosting::Export &disk = *host_.Find("a0b0t0");
    std::vector<std::uint8_t> data(65536, 0x5A);
    ASSERT_EQ(host_.Write(disk, data.data(), 65536, 0, false), 0);
    EXPECT_EQ(host_.VolatileBlocks(disk), 128u) << "writes without FUA stay in the cache";
    ASSERT_EQ(host_.Flush(disk), 0);
    EXPECT_EQ(host_.VolatileBlocks(disk), 0u) << "SYNCHRONIZE CACHE reached the disk";
    ASSERT_EQ(host_.Write(disk, data.data(), 4096, 0, true), 0);
    EXPECT_EQ(host_.VolatileBlocks(disk), 0u) << "a FUA write goes to the medium";
}

TEST_F(DiskHostTest, AMediumErrorIsEioWithItsSenseLogged)
{
    Start("[[adapter.fault]]\nkind = \"medium_error\"\ndevice = \"d1\"\nlba = 100\n");
    if (IsSkipped()) {
        return;
    }
    const hosting::Export &disk = *host_.Find("a0b0t1");
    std::vector<std::uint8_t> data(4096);
    EXPECT_EQ(host_.Read(disk, data.data(), 4096, 96 * 512), EIO);
    const std::string log = Log();
    EXPECT_NE(log.find("a0b0t1: read of"), std::string::npos) << log;
    EXPECT_NE(log.find("sense key 0x3"), std::string::npos) << log;
    EXPECT_EQ(host_.Read(disk, data.data(), 4096, 0), 0) << "blocks away from the error read";
}

// A request whose reply never comes times out twice, with the bus reset
// between, and is not sent again, although retries remain: that took as
// long as a request may be retried, and an adapter that answers nothing
// would cost each retry as much again (minutes at the usual timeout). Here
// the one dropped reply is the read's own, so the next read is answered.
// The timeouts are the port driver's, counted in its event log.
TEST_F(DiskHostTest, ARequestIsNotSentAgainOnceItsTimeIsUp)
{
    hosting::HostOptions options;
    options.timeout_seconds = 1;
    Start("[[adapter.fault]]\nkind = \"drop_reply\"\nfunction = 0xFF\nafter_messages = 40\n", options);
    if (IsSkipped()) {
        return;
    }
    const hosting::Export &disk = *host_.Find("a0b0t0");
    std::vector<std::uint8_t> data(4096);
    // Reads until the fault strikes; the one that meets it fails.
    int error = 0;
    int i = 0;
    for (; i < 40 && error == 0; ++i) {
        error = host_.Read(disk, data.data(), 4096, std::uint64_t{4096} * i);
    }
    EXPECT_EQ(error, EIO);
    const std::string events = host_.EventLog();
    std::size_t timeouts = 0;
    for (std::size_t at = events.find("request timeout"); at != std::string::npos;
         at = events.find("request timeout", at + 1)) {
        ++timeouts;
    }
    EXPECT_EQ(timeouts, 2u) << events;
    EXPECT_EQ(host_.Read(disk, data.data(), 4096, std::uint64_t{4096} * i), 0) << Log();
}

}  // namespace
