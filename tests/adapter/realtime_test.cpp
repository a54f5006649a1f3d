// The real-time mode: disk I/O on worker threads with many requests in
// flight, finished by RunDue as completions come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/adapter/disk_io.h"
#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

using RealTimeTest = AdapterFixture;

// A real-time adapter with one disk worker, whose messages are due at once.
AdapterConfig OneWorkerConfig(const std::string &dir)
{
    AdapterConfig c = SmallConfig(dir, 1, 2048);
    c.async_io = true;
    c.io_threads = 1;
    c.message_latency_ns = 0;
    return c;
}

// Runs the firmware as its thread would, the clock going on, until a reply
// is posted; the reply's MFA, or 0xFFFFFFFF when none came.
std::uint32_t RunUntilReply(FakeHost &host, Adapter &adapter)
{
    std::uint32_t r = 0xFFFFFFFF;
    for (int spin = 0; spin < 200000 && r == 0xFFFFFFFF; ++spin) {
        host.now += 1000;
        adapter.RunDue(host.now);
        if ((r = host.Reg(0x44)) == 0xFFFFFFFF)
            std::this_thread::yield();
    }
    return r;
}

TEST_F(RealTimeTest, ManyReadsInFlightCompleteWithTheirOwnData)
{
    AdapterConfig c = SmallConfig(dir_.path(), 1, 1024);
    c.async_io = true;
    c.io_threads = 4;
    MakeOperational(c, 64);
    std::uint16_t tid = adapter_->DeviceTid("disk0");
    // Each block holds its own number.
    std::vector<std::uint8_t> block(512);
    for (std::uint32_t lba = 0; lba < 2 * 32 + 8; ++lba) {
        std::memset(block.data(), static_cast<int>(lba), 512);
        ASSERT_EQ(adapter_->Disk(tid)->Write(lba, 1, block.data(), true).status,
                  DiskResult::Status::Ok);
    }
    constexpr std::uint32_t kInFlight = 32;
    std::uint64_t data = host_.Alloc(kInFlight * 4096, 4096);
    for (std::uint32_t i = 0; i < kInFlight; ++i) {
        std::uint32_t lba = i * 2;
        std::uint64_t buf = data + 4096 * i;
        host_.Send({0x000E00C1, 0xFF001000u | tid, 0, i, 0x001B0081, tid, 0x60A0000A, 0x28,
                    lba << 8 & 0xFF00, 0x08, 0, 4096, 0xD0000000 | 4096,
                    static_cast<std::uint32_t>(buf)});
    }
    std::vector<bool> seen(kInFlight, false);
    std::uint32_t done = 0;
    for (int spin = 0; spin < 200000 && done < kInFlight; ++spin) {
        host_.now += 1000;
        adapter_->RunDue(host_.now);
        std::uint32_t r;
        while ((r = host_.Reg(0x44)) != 0xFFFFFFFF) {
            std::uint32_t i = host_.ReplyWord(r, 3);
            ASSERT_LT(i, kInFlight);
            EXPECT_EQ(host_.ReplyWord(r, 4), 0u) << "request " << i;
            EXPECT_EQ(host_.ReplyWord(r, 5), 4096u) << "request " << i;
            EXPECT_FALSE(seen[i]) << "request " << i << " answered twice";
            seen[i] = true;
            ++done;
            host_.GiveBack(r);
        }
        if (done < kInFlight)
            std::this_thread::yield();
    }
    ASSERT_EQ(done, kInFlight);
    for (std::uint32_t i = 0; i < kInFlight; ++i)
        for (std::uint32_t b = 0; b < 8; ++b)
            EXPECT_EQ(host_.At(data + 4096 * i + 512 * b)[7], i * 2 + b)
                << "request " << i << " block " << b;
}

// One read at a time: the firmware answers a small cached read itself and
// hands the rest to the workers. Either way the host gets the disk's own
// data, zeros where the image was never written, and a medium error with
// its LBA and the blocks before it, whether the host lends its memory for
// the read to go straight into it or the data is copied there afterwards.
TEST_F(RealTimeTest, ReadsOneAtATimeAnswerWithTheDisksDataOrItsMediumError)
{
    struct Case {
        const char *name;
        std::uint32_t lba, blocks;
        std::int64_t bad;  // medium error at this LBA, or -1
        std::uint16_t detail;
        std::uint32_t transferred;
        bool lend;
    };
    const Case cases[] = {
        {"small written read", 16, 8, -1, 0x0000, 4096, false},
        {"small written read, lent", 16, 8, -1, 0x0000, 4096, true},
        {"small read of a hole", 1500, 8, -1, 0x0000, 4096, false},
        {"large read", 0, 256, -1, 0x0000, 256 * 512, false},
        {"large read, lent", 0, 256, -1, 0x0000, 256 * 512, true},
        {"large read of a hole, lent", 1536, 256, -1, 0x0000, 256 * 512, true},
        {"medium error", 40, 8, 43, 0x0402, 3 * 512, false},
        {"medium error, lent", 48, 8, 50, 0x0402, 2 * 512, true},
        {"medium error in a large read", 64, 256, 200, 0x0402, 136 * 512, false},
        {"medium error in a large read, lent", 320, 256, 400, 0x0402, 80 * 512, true},
    };
    AdapterConfig c = SmallConfig(dir_.path(), 1, 2048);
    c.async_io = true;
    c.io_threads = 2;
    MakeOperational(c);
    std::uint16_t tid = adapter_->DeviceTid("disk0");
    std::vector<std::uint8_t> block(512);
    for (std::uint32_t lba = 0; lba < 1024; ++lba) {
        std::memset(block.data(), static_cast<int>(lba * 7 + 1), 512);
        ASSERT_EQ(adapter_->Disk(tid)->Write(lba, 1, block.data(), true).status,
                  DiskResult::Status::Ok);
    }
    std::uint64_t data = host_.Alloc(256 * 512, 4096);
    for (const Case &k : cases) {
        host_.lend = k.lend;
        const int fills = host_.fills.load();
        if (k.bad >= 0)
            adapter_->Disk(tid)->AddMediumError(static_cast<std::uint64_t>(k.bad));
        std::memset(host_.At(data), 0xEE, 256 * 512);
        std::uint32_t bytes = k.blocks * 512;
        host_.Send({0x000E00C1, 0xFF001000u | tid, 0, 7, 0x001B0081, tid, 0x60A0000A,
                    0x28, (k.lba >> 8 & 0xFF) | (k.lba & 0xFF) << 8 | (k.blocks >> 8) << 24,
                    k.blocks & 0xFF, 0, bytes, 0xD0000000 | bytes, static_cast<std::uint32_t>(data)});
        std::uint32_t r = RunUntilReply(host_, *adapter_);
        ASSERT_NE(r, 0xFFFFFFFFu) << k.name << ": no reply";
        EXPECT_EQ(host_.ReplyWord(r, 4) & 0xFFFF, k.detail) << k.name;
        EXPECT_EQ(host_.ReplyWord(r, 5), k.transferred) << k.name;
        if (k.bad >= 0) {
            EXPECT_EQ(host_.At(r + 28)[6], static_cast<std::uint8_t>(k.bad)) << k.name;
        }
        if (k.lend) {
            EXPECT_GT(host_.fills.load(), fills) << k.name << ": the read did not go straight to the host";
        }
        host_.GiveBack(r);
        for (std::uint32_t b = 0; b < k.transferred / 512; ++b) {
            std::uint32_t lba = k.lba + b;
            std::uint8_t want = lba < 1024 ? static_cast<std::uint8_t>(lba * 7 + 1) : 0;
            ASSERT_EQ(host_.At(data + 512 * b)[0], want) << k.name << ": block " << lba;
            ASSERT_EQ(host_.At(data + 512 * b)[511], want) << k.name << ": block " << lba;
        }
    }
}

// A host thread's run of the firmware (TryRunDue, as a submission runs it)
// reads a small cached read itself even while a worker polls for jobs, so
// the read is answered when the run returns. Each round's large read leaves
// the worker polling just as the small one comes.
TEST_F(RealTimeTest, AHostThreadsRunReadsACachedReadItselfBesideAPollingWorker)
{
    MakeOperational(OneWorkerConfig(dir_.path()));
    std::uint16_t tid = adapter_->DeviceTid("disk0");
    std::vector<std::uint8_t> block(512, 0x3C);
    for (std::uint32_t lba = 0; lba < 256; ++lba)
        ASSERT_EQ(adapter_->Disk(tid)->Write(lba, 1, block.data(), true).status, DiskResult::Status::Ok);
    const std::uint64_t data = host_.Alloc(256 * 512, 4096);
    auto read = [&](std::uint32_t context, std::uint32_t blocks) {
        const std::uint32_t bytes = blocks * 512;
        host_.Send({0x000E00C1, 0xFF001000u | tid, 0, context, 0x001B0081, tid, 0x60A0000A, 0x28, (blocks >> 8) << 24,
                    blocks & 0xFF, 0, bytes, 0xD0000000 | bytes,
                    static_cast<std::uint32_t>(data)});
    };
    constexpr std::uint32_t kRounds = 20;
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        read(1, 256);  // larger than a firmware read: a worker's
        std::uint32_t r = RunUntilReply(host_, *adapter_);
        ASSERT_NE(r, 0xFFFFFFFFu) << "round " << round << ": the large read was not answered";
        host_.GiveBack(r);
        std::memset(host_.At(data), 0, 4096);
        read(2, 8);
        scsiport::Nanoseconds next = 0;
        ASSERT_TRUE(adapter_->TryRunDue(host_.now, &next));
        r = host_.Reg(0x44);
        ASSERT_NE(r, 0xFFFFFFFFu) << "round " << round << ": the small read was left to the worker";
        EXPECT_EQ(host_.ReplyWord(r, 3), 2u);
        EXPECT_EQ(host_.ReplyWord(r, 5), 4096u);
        EXPECT_EQ(host_.At(data)[4095], 0x3C);
        host_.GiveBack(r);
    }
    EXPECT_EQ(adapter_->Stats().disk_jobs, kRounds) << "only the large reads went to the worker";
}

// A host thread's run leaves a read larger than the firmware reads itself
// to the calling thread (RunCallerWork, with no lock held) rather than to a
// worker; the next run finishes it. Left there by a thread that does not
// come back, the firmware's own thread hands it to a worker. Either way the
// host gets the disk's data.
TEST_F(RealTimeTest, AHostThreadsRunLeavesALargeReadToItsCaller)
{
    MakeOperational(OneWorkerConfig(dir_.path()));
    std::uint16_t tid = adapter_->DeviceTid("disk0");
    std::vector<std::uint8_t> block(512);
    for (std::uint32_t lba = 0; lba < 256; ++lba) {
        std::memset(block.data(), static_cast<int>(lba), 512);
        ASSERT_EQ(adapter_->Disk(tid)->Write(lba, 1, block.data(), true).status, DiskResult::Status::Ok);
    }
    const std::uint64_t data = host_.Alloc(256 * 512, 4096);
    for (const bool comes_back : {true, false}) {
        SCOPED_TRACE(comes_back ? "the caller does it" : "the caller does not come back");
        std::memset(host_.At(data), 0xEE, 256 * 512);
        host_.Send({0x000E00C1, 0xFF001000u | tid, 0, 5, 0x001B0081, tid, 0x60A0000A, 0x28, 1u << 24, 0, 0,
                    256 * 512, 0xD0000000 | 256 * 512, static_cast<std::uint32_t>(data)});
        const std::uint64_t jobs = adapter_->Stats().disk_jobs;
        scsiport::Nanoseconds next = 0;
        ASSERT_TRUE(adapter_->TryRunDue(host_.now, &next));
        EXPECT_EQ(host_.Reg(0x44), 0xFFFFFFFFu) << "answered before the read was done";
        std::uint32_t r = 0xFFFFFFFF;
        if (comes_back) {
            EXPECT_TRUE(adapter_->RunCallerWork());
            EXPECT_FALSE(adapter_->RunCallerWork()) << "the work is done once";
            ASSERT_TRUE(adapter_->TryRunDue(host_.now, &next));
            r = host_.Reg(0x44);
            EXPECT_EQ(adapter_->Stats().disk_jobs, jobs) << "a worker read it";
        } else {
            r = RunUntilReply(host_, *adapter_);
            EXPECT_EQ(adapter_->Stats().disk_jobs, jobs + 1) << "no worker read it";
            EXPECT_FALSE(adapter_->RunCallerWork());
        }
        ASSERT_NE(r, 0xFFFFFFFFu) << "no reply";
        EXPECT_EQ(host_.ReplyWord(r, 3), 5u);
        EXPECT_EQ(host_.ReplyWord(r, 4), 0u);
        EXPECT_EQ(host_.ReplyWord(r, 5), 256u * 512);
        for (std::uint32_t b = 0; b < 256; ++b)
            ASSERT_EQ(host_.At(data + 512 * b)[511], static_cast<std::uint8_t>(b)) << "block " << b;
        host_.GiveBack(r);
    }
}

// A worker reads straight into the host's memory only while its request
// lives: once the slot's generation has moved on (a reset abandoned the
// request, and the host may have given that memory to another), the data
// goes to the job's own buffer and the host's memory is left as it was.
TEST_F(RealTimeTest, AWorkerReadsIntoTheHostOnlyWhileItsRequestLives)
{
    DiskImage disk;
    ASSERT_EQ(disk.Open(dir_.path() + "/d.img", 64, false, 0), "");
    std::vector<std::uint8_t> block(512, 0x5A);
    for (std::uint32_t lba = 0; lba < 8; ++lba)
        ASSERT_EQ(disk.Write(lba, 1, block.data(), false).status, DiskResult::Status::Ok);
    RegisterHost host;
    host.lend = true;
    const std::uint64_t phys = host.Alloc(4096, 4096);
    std::atomic<std::uint32_t> live{7};
    DiskIo io(1, 4, [] {});
    for (std::uint32_t generation : {7u, 6u}) {
        const bool alive = generation == live.load();
        std::memset(host.At(phys), 0xEE, 4096);
        std::vector<std::uint8_t> buffer(4096, 0);
        DiskJob job;
        job.kind = DiskJob::Kind::Read;
        job.disk = &disk;
        job.blocks = 8;
        job.buffer = buffer.data();
        job.generation = generation;
        job.bus = &host;
        job.host_phys = phys;
        job.live = &live;
        ASSERT_TRUE(io.Submit(job));
        DiskJob out;
        std::size_t taken = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((taken = io.TakeCompletions(&out, 1)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_EQ(taken, 1u) << "generation " << generation << ": the job did not come back";
        ASSERT_EQ(out.result.status, DiskResult::Status::Ok) << "generation " << generation;
        EXPECT_EQ(out.result.blocks_done, 8u) << "generation " << generation;
        EXPECT_EQ(out.in_host, alive) << "generation " << generation;
        for (std::size_t at : {std::size_t{0}, std::size_t{4095}}) {
            EXPECT_EQ(host.At(phys)[at], alive ? 0x5A : 0xEE) << "generation " << generation;
            EXPECT_EQ(buffer[at], alive ? 0x00 : 0x5A) << "generation " << generation;
        }
    }
}

// The firmware thread's cached reads, shared with the polling worker: each
// is read exactly once, into its own buffer, whoever reads it; one with a
// medium error is left unanswered for a worker. Each round's first job
// leaves the worker polling, so that it takes part in the next share.
TEST_F(RealTimeTest, CachedReadsSharedWithAPollingWorkerAreEachReadOnce)
{
    DiskImage disk;
    ASSERT_EQ(disk.Open(dir_.path() + "/d.img", 1024, false, 0), "");
    for (std::uint32_t lba = 0; lba < 1024; ++lba) {
        std::vector<std::uint8_t> block(512, static_cast<std::uint8_t>(lba * 7));
        ASSERT_EQ(disk.Write(lba, 1, block.data(), false).status, DiskResult::Status::Ok);
    }
    disk.AddMediumError(1000);
    DiskIo io(1, 64, [] {});
    constexpr std::size_t kJobs = 40;
    std::vector<std::vector<std::uint8_t>> buffers(kJobs, std::vector<std::uint8_t>(4096));
    std::vector<DiskJob> jobs(kJobs);
    std::vector<std::uint8_t> answered(kJobs);
    for (int round = 0; round < 50; ++round) {
        DiskJob wake;
        wake.kind = DiskJob::Kind::Flush;
        wake.disk = &disk;
        ASSERT_TRUE(io.Submit(wake));
        DiskJob out;
        while (io.TakeCompletions(&out, 1) == 0)
            std::this_thread::yield();
        for (std::size_t i = 0; i < kJobs; ++i) {
            std::fill(buffers[i].begin(), buffers[i].end(), 0xEE);
            jobs[i] = DiskJob{};
            jobs[i].disk = &disk;
            jobs[i].lba = i + 1 == kJobs ? 996 : (i * 23 + round) % 1000 / 8 * 8;  // the last: 996..1003
            jobs[i].blocks = 8;
            jobs[i].buffer = buffers[i].data();
            answered[i] = 2;
        }
        io.ReadCachedShared(jobs.data(), answered.data(), kJobs);
        for (std::size_t i = 0; i + 1 < kJobs; ++i) {
            ASSERT_EQ(answered[i], 1) << "round " << round << " job " << i;
            EXPECT_EQ(jobs[i].result.blocks_done, 8u);
            for (std::uint32_t b = 0; b < 8; ++b)
                ASSERT_EQ(buffers[i][512 * b + 511], static_cast<std::uint8_t>((jobs[i].lba + b) * 7))
                    << "round " << round << " job " << i << " block " << b;
        }
        EXPECT_EQ(answered[kJobs - 1], 0) << "round " << round << ": the medium error is a worker's";
    }
}

// The real-time mode takes every posted message in one pass. A reset among
// them empties the inbound queue as it does in the deterministic mode: the
// messages posted after it are lost, and each frame is free exactly once.
TEST_F(RealTimeTest, AResetTakenWithOtherMessagesLosesThemAndFreesEachFrameOnce)
{
    struct Case {
        const char *name;
        std::uint32_t before;  // status requests posted ahead of the reset
        std::uint32_t after;   // and behind it
    };
    const Case cases[] = {{"reset alone", 0, 0},
                          {"messages behind", 0, 5},
                          {"messages ahead and behind", 3, 3}};
    for (const Case &k : cases) {
        AdapterConfig c = SmallConfig(dir_.path());
        c.async_io = true;
        c.io_threads = 1;
        c.message_latency_ns = 0;
        MakeOperational(c);
        std::uint64_t area = host_.Alloc(4096);
        auto status_get = [&](std::uint32_t i) {
            std::uint32_t at = static_cast<std::uint32_t>(area + 128 * i);
            std::memset(host_.At(at), 0, 88);
            ASSERT_NE(host_.Send({0x00090001, 0xA0001000, 0, 0, 0, 0, at, 0, 88}), 0xFFFFFFFFu);
        };
        for (std::uint32_t i = 0; i < k.before; ++i)
            status_get(i);
        std::uint64_t reset = area + 3072;
        host_.PutWord(reset, 0);
        ASSERT_NE(host_.Send({0x00080001, 0xBD001000, 0, 0, 0, 0,
                              static_cast<std::uint32_t>(reset), 0}),
                  0xFFFFFFFFu);
        for (std::uint32_t i = 0; i < k.after; ++i)
            status_get(k.before + i);
        host_.now += 1000;
        adapter_->RunDue(host_.now);  // one pass takes them all

        EXPECT_EQ(host_.At(reset)[0], 0x01) << k.name;
        for (std::uint32_t i = 0; i < k.before + k.after; ++i)
            EXPECT_EQ(host_.At(area + 128 * i)[87], i < k.before ? 0xFF : 0x00)
                << k.name << ": status request " << i;
        std::vector<std::uint32_t> frames;
        for (std::uint32_t mfa; frames.size() <= c.frame_count &&
                                (mfa = host_.TakeFrame()) != 0xFFFFFFFF;)
            frames.push_back(mfa);
        EXPECT_EQ(frames.size(), c.frame_count) << k.name;
        std::sort(frames.begin(), frames.end());
        EXPECT_EQ(std::adjacent_find(frames.begin(), frames.end()), frames.end())
            << k.name << ": a frame was freed twice";
        adapter_.reset();
    }
}

// The threads of this process, as the kernel lists them.
std::size_t ThreadCount()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator{}));
}

TEST_F(RealTimeTest, DetachJoinsTheDiskWorkersThatWouldTellTheBus)
{
    AdapterConfig c = SmallConfig(dir_.path(), 1, 1024);
    c.async_io = true;
    c.io_threads = 4;
    MakeOperational(c, 64);
    // Counted with the workers in: a sanitizer may have started a thread of
    // its own with the first of them.
    const std::size_t with_workers = ThreadCount();
    ASSERT_GE(with_workers, 5u);
    adapter_->Detach();
    // A joined thread may stay listed for a moment after the join.
    for (int wait = 0; wait < 1000 && ThreadCount() != with_workers - 4; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ThreadCount(), with_workers - 4);
}

}  // namespace
}  // namespace adapter::test
