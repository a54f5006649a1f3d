// A small host for driving the adapter model through its registers as the
// driver would, without the driver: host memory as a byte array at a
// physical base, and either a virtual clock the caller advances (RunDue
// called from Advance) or, in real-time mode, the monotonic clock with a
// firmware thread calling RunDue. Tests, benchmarks and tools use it to
// exercise an adapter on its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/adapter/adapter.h"
#include "platform/scsiport/hardware.h"

namespace adapter {

class RegisterHost : public scsiport::HostBus {
  public:
    static constexpr std::uint64_t kBase = 0x200000;
    static constexpr std::size_t kSize = 4 << 20;

    RegisterHost() : memory_(kSize, 0) {}
    ~RegisterHost() override { StopFirmwareThread(); }

    bool DmaRead(std::uint64_t phys, void *buffer, std::size_t length) override;
    bool DmaWrite(std::uint64_t phys, const void *buffer, std::size_t length) override;
    // Lends its memory for a fill only when `lend` is set (counting each
    // lend in `fills`), as a port driver that lends it does; without, the
    // model moves every byte with DmaWrite.
    bool DmaFill(std::uint64_t phys, std::size_t length, DmaFillRoutine fill, void *context) override;
    scsiport::Nanoseconds Now() const override;
    void InterruptChanged() override { ++interrupt_changes; }
    void WorkPending() override;

    // Real-time mode: from here on the clock is the monotonic clock and a
    // thread of its own calls RunDue, sleeping until the next due time or a
    // WorkPending. Advance must not be used in this mode.
    void StartFirmwareThread();
    void StopFirmwareThread();

    // Host memory; Alloc returns 0 when the memory is used up.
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
    std::uint32_t ReplyWord(std::uint64_t phys, std::uint32_t word) const
    {
        return Word(phys + 4 * word);
    }
    void GiveBack(std::uint64_t phys) { SetReg(0x44, static_cast<std::uint32_t>(phys)); }

    // The driver's bring-up: reset, status until RESET, outbound init lending
    // `frames` reply frames of 68 bytes, system table, enable. Returns an
    // empty text when the IOP is operational, else the step that failed.
    std::string BringUp(std::uint32_t frames = 16);
    std::uint8_t ResetIop();                           // the reset status byte, 0 when none came
    bool StatusGet(std::uint8_t *block);               // false when SyncByte stays 0
    std::uint32_t OutboundInit(std::uint32_t frames);  // the final status word

    // Must go before the host, after StopFirmwareThread: an adapter's disk
    // workers tell the host of each job they finish until the adapter is
    // destroyed, and the firmware thread calls the adapter until stopped.
    Adapter *adapter = nullptr;
    std::uint64_t now = 0;
    std::atomic<int> interrupt_changes{0};
    std::atomic<int> work_pending{0};
    bool lend = false;
    std::atomic<int> fills{0};
    std::atomic<std::uint64_t> firmware_busy_ns{0};  // real-time mode: time spent inside RunDue
    std::uint64_t scratch = 0;                       // 4 KB the bring-up uses
    std::uint64_t reply_area = 0;                    // the lent reply frames
    std::uint32_t reply_frames = 0;

  private:
    void FirmwareLoop();

    std::vector<std::uint8_t> memory_;
    std::uint64_t next_ = kBase;
    std::atomic<bool> real_time_{false};
    std::uint64_t epoch_ = 0;  // monotonic time at the switch, minus the virtual time then
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> pending_{false};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stop_{false};
    std::thread firmware_;
};

}  // namespace adapter
