// The real-time mode: disk I/O on worker threads with many requests in
// flight, finished by RunDue as completions come back.
#include <gtest/gtest.h>

#include <thread>

#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

using RealTimeTest = AdapterFixture;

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

}  // namespace
}  // namespace adapter::test
