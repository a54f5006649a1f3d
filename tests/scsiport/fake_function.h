// A minimal register-level PCI function for the port driver's tests: one
// 4 KiB memory BAR with a doorbell, a completion queue, an interrupt status
// and mask, and a DMA engine that writes a pattern into host memory; and,
// optionally, a legacy ROM range. Work written to the doorbell completes
// `latency` nanoseconds later on the clock of the mode.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/scsiport/hardware.h"

namespace scsiport::test {

// Registers, offsets in BAR 0.
inline constexpr std::uint32_t kRegDoorbell = 0x00;   // write: a 32-bit work word
inline constexpr std::uint32_t kRegStatus = 0x04;     // read: bit 0 a completion waits
inline constexpr std::uint32_t kRegCompletion = 0x08; // read: pop a work word, 0xFFFFFFFF when none
inline constexpr std::uint32_t kRegMask = 0x0C;       // bit 0 set masks the interrupt
inline constexpr std::uint32_t kRegDmaAddress = 0x10;
inline constexpr std::uint32_t kRegDmaLength = 0x14;
inline constexpr std::uint32_t kRegDmaGo = 0x18;      // write: fill [address, +length) with 0xA5
inline constexpr std::uint32_t kRegDmaResult = 0x1C;  // read: 1 after a refused DMA
inline constexpr std::uint32_t kBarSize = 0x1000;

class FakeFunction final : public PciFunction {
public:
    FakeFunction(std::uint16_t vendor, std::uint16_t device, Nanoseconds latency = 1000);

    // A ROM image decoded at `base` in the legacy area.
    void AddRom(std::uint64_t base, std::vector<std::uint8_t> image);
    // Holds the interrupt asserted whatever the queue says.
    void ForceInterrupt(bool on);
    std::uint32_t DoorbellWrites() const;
    HostBus *Bus() const { return bus_; }
    // A faulty model: RunDue always says its next work is due now.
    void AlwaysDue(bool on) { always_due_ = on; }

    void Attach(HostBus *bus) override;
    void Detach() override { ++detaches_; }
    int Detaches() const { return detaches_; }
    std::uint32_t ConfigRead(std::uint32_t offset, void *buffer, std::uint32_t length) override;
    std::uint32_t ConfigWrite(std::uint32_t offset, const void *buffer, std::uint32_t length) override;
    std::size_t RangeCount() const override;
    MemoryRange Range(std::size_t index) const override;
    std::uint8_t Read8(std::size_t index, std::uint32_t offset) override;
    std::uint16_t Read16(std::size_t index, std::uint32_t offset) override;
    std::uint32_t Read32(std::size_t index, std::uint32_t offset) override;
    void Write8(std::size_t index, std::uint32_t offset, std::uint8_t value) override;
    void Write16(std::size_t index, std::uint32_t offset, std::uint16_t value) override;
    void Write32(std::size_t index, std::uint32_t offset, std::uint32_t value) override;
    bool InterruptAsserted() const override;
    Nanoseconds RunDue(Nanoseconds now) override;

private:
    bool Decodes() const;

    mutable std::mutex mutex_;
    HostBus *bus_ = nullptr;
    std::uint8_t config_[256] = {};
    Nanoseconds latency_;
    struct Work {
        Nanoseconds due;
        std::uint32_t word;
    };
    std::deque<Work> pending_;
    std::deque<std::uint32_t> done_;
    std::uint32_t mask_ = 0;
    std::uint32_t dma_address_ = 0;
    std::uint32_t dma_length_ = 0;
    std::uint32_t dma_refused_ = 0;
    std::uint32_t doorbells_ = 0;
    bool forced_ = false;
    int detaches_ = 0;
    bool always_due_ = false;
    std::uint64_t rom_base_ = 0;
    std::vector<std::uint8_t> rom_;
};

}  // namespace scsiport::test
