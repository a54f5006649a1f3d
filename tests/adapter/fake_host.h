// A small host for driving the adapter model through its registers as the
// driver would, without the driver: host memory as a byte array at a
// physical base, a virtual clock the test advances, and a RunDue loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/adapter/adapter.h"
#include "platform/scsiport/hardware.h"
#include "tests/support/temp_dir.h"

namespace adapter::test {

class FakeHost : public scsiport::HostBus {
public:
    static constexpr std::uint64_t kBase = 0x200000;
    static constexpr std::size_t kSize = 4 << 20;

    FakeHost() : memory_(kSize, 0) {}

    bool DmaRead(std::uint64_t phys, void *buffer, std::size_t length) override;
    bool DmaWrite(std::uint64_t phys, const void *buffer, std::size_t length) override;
    scsiport::Nanoseconds Now() const override { return now; }
    void InterruptChanged() override { ++interrupt_changes; }
    void WorkPending() override { ++work_pending; }

    // Host memory.
    std::uint64_t Alloc(std::size_t size, std::size_t align = 16);
    std::uint8_t *At(std::uint64_t phys) { return &memory_[phys - kBase]; }
    std::uint32_t Word(std::uint64_t phys) const;
    void PutWord(std::uint64_t phys, std::uint32_t v);

    // The clock: runs the model's due work until `ns` from now.
    void Advance(std::uint64_t ns);

    // Registers of the window (range 0).
    std::uint32_t Reg(std::uint32_t offset) { return adapter->Read32(0, offset); }
    void SetReg(std::uint32_t offset, std::uint32_t value) { adapter->Write32(0, offset, value); }

    // Takes a frame (0xFFFFFFFF when none), writes `words` into it and posts it.
    std::uint32_t TakeFrame() { return Reg(0x40); }
    void WriteFrame(std::uint32_t mfa, const std::vector<std::uint32_t> &words);
    std::uint32_t Send(const std::vector<std::uint32_t> &words);
    // Waits (virtual time, at most `limit_ns`) for a reply; returns its
    // physical address or 0. The frame is not given back.
    std::uint64_t WaitReply(std::uint64_t limit_ns = 50'000'000);
    // Reply word `word` of the reply at `phys`.
    std::uint32_t ReplyWord(std::uint64_t phys, std::uint32_t word) const { return Word(phys + 4 * word); }
    void GiveBack(std::uint64_t phys) { SetReg(0x44, static_cast<std::uint32_t>(phys)); }

    // The driver's bring-up: reset, status until RESET, outbound init lending
    // `frames` reply frames of 68 bytes, system table, enable. Returns an
    // empty text when the IOP is operational, else the step that failed.
    std::string BringUp(std::uint32_t frames = 16);
    std::uint8_t ResetIop();                      // the reset status byte, 0 when none came
    bool StatusGet(std::uint8_t *block);          // false when SyncByte stays 0
    std::uint32_t OutboundInit(std::uint32_t frames);  // the final status word

    Adapter *adapter = nullptr;
    std::uint64_t now = 0;
    int interrupt_changes = 0;
    int work_pending = 0;
    std::uint64_t scratch = 0;       // 4 KB the bring-up uses
    std::uint64_t reply_area = 0;    // the lent reply frames
    std::uint32_t reply_frames = 0;

private:
    std::vector<std::uint8_t> memory_;
    std::uint64_t next_ = kBase;
};

// A test with a temporary folder, a fake host and one adapter on it.
class AdapterFixture : public ::testing::Test {
protected:
    void Make(const AdapterConfig &config) {
        adapter_ = std::make_unique<Adapter>(config);
        ASSERT_EQ(adapter_->Open(), "");
        host_.adapter = adapter_.get();
        adapter_->Attach(&host_);
    }
    void MakeOperational(const AdapterConfig &config, std::uint32_t frames = 16) {
        Make(config);
        ASSERT_EQ(host_.BringUp(frames), "");
    }

    jex::test::TempDir dir_;
    FakeHost host_;
    std::unique_ptr<Adapter> adapter_;
};

// An adapter with one port and `disks` disks of `blocks` blocks in `dir`.
AdapterConfig SmallConfig(const std::string &dir, int disks = 1, std::uint64_t blocks = 2048);

}  // namespace adapter::test
