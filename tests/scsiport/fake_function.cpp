#include "tests/scsiport/fake_function.h"

#include <algorithm>
#include <cstring>

namespace scsiport::test {

FakeFunction::FakeFunction(std::uint16_t vendor, std::uint16_t device, Nanoseconds latency) : latency_(latency)
{
    config_[0] = static_cast<std::uint8_t>(vendor);
    config_[1] = static_cast<std::uint8_t>(vendor >> 8);
    config_[2] = static_cast<std::uint8_t>(device);
    config_[3] = static_cast<std::uint8_t>(device >> 8);
    config_[0x0B] = 0x01;  // mass storage
}

void FakeFunction::AddRom(std::uint64_t base, std::vector<std::uint8_t> image)
{
    std::lock_guard<std::mutex> hold(mutex_);
    rom_base_ = base;
    rom_ = std::move(image);
}

void FakeFunction::ForceInterrupt(bool on)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        forced_ = on;
    }
    if (bus_ != nullptr) {
        bus_->InterruptChanged();
    }
}

std::uint32_t FakeFunction::DoorbellWrites() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return doorbells_;
}

void FakeFunction::Attach(HostBus *bus)
{
    bus_ = bus;
}

std::uint32_t FakeFunction::ConfigRead(std::uint32_t offset, void *buffer, std::uint32_t length)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (offset >= sizeof config_) {
        return 0;
    }
    const std::uint32_t n = std::min<std::uint32_t>(length, sizeof config_ - offset);
    std::memcpy(buffer, config_ + offset, n);
    return n;
}

std::uint32_t FakeFunction::ConfigWrite(std::uint32_t offset, const void *buffer, std::uint32_t length)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (offset >= sizeof config_) {
        return 0;
    }
    const std::uint32_t n = std::min<std::uint32_t>(length, sizeof config_ - offset);
    const auto *bytes = static_cast<const std::uint8_t *>(buffer);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t at = offset + i;
        if (at < 4 || (at >= 0x14 && at < 0x3C)) {
            continue;  // ids and the unimplemented BARs are read-only
        }
        if (at >= 0x10 && at < 0x14) {
            // BAR 0: 4 KiB of 32-bit memory; the low 12 bits read 0.
            config_[at] = at == 0x10 ? 0 : (at == 0x11 ? static_cast<std::uint8_t>(bytes[i] & 0xF0) : bytes[i]);
            continue;
        }
        config_[at] = bytes[i];
    }
    return n;
}

std::size_t FakeFunction::RangeCount() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return rom_.empty() ? 1 : 2;
}

MemoryRange FakeFunction::Range(std::size_t index) const
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (index == 1 && !rom_.empty()) {
        return {MemoryRange::Kind::LegacyRom, rom_base_, static_cast<std::uint32_t>(rom_.size())};
    }
    std::uint32_t bar;
    std::memcpy(&bar, config_ + 0x10, 4);
    return {MemoryRange::Kind::Bar, bar & ~0xFu, kBarSize};
}

bool FakeFunction::Decodes() const
{
    return (config_[4] & 0x02) != 0;
}

std::uint8_t FakeFunction::Read8(std::size_t index, std::uint32_t offset)
{
    if (index == 1) {
        std::lock_guard<std::mutex> hold(mutex_);
        return offset < rom_.size() ? rom_[offset] : 0xFF;
    }
    return static_cast<std::uint8_t>(Read32(index, offset & ~3u) >> (8 * (offset & 3)));
}

std::uint16_t FakeFunction::Read16(std::size_t index, std::uint32_t offset)
{
    return static_cast<std::uint16_t>(Read8(index, offset) | (Read8(index, offset + 1) << 8));
}

std::uint32_t FakeFunction::Read32(std::size_t index, std::uint32_t offset)
{
    if (index == 1) {
        return Read8(1, offset) | (Read8(1, offset + 1) << 8) | (Read8(1, offset + 2) << 16) |
               (static_cast<std::uint32_t>(Read8(1, offset + 3)) << 24);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (index != 0 || offset >= kBarSize || !Decodes()) {
        return 0xFFFFFFFF;
    }
    switch (offset) {
    case kRegStatus: return done_.empty() ? 0 : 1;
    case kRegCompletion: {
        if (done_.empty()) {
            return 0xFFFFFFFF;
        }
        const std::uint32_t word = done_.front();
        done_.pop_front();
        return word;
    }
    case kRegMask: return mask_;
    case kRegDmaAddress: return dma_address_;
    case kRegDmaLength: return dma_length_;
    case kRegDmaResult: return dma_refused_;
    default: return 0;
    }
}

void FakeFunction::Write8(std::size_t index, std::uint32_t offset, std::uint8_t value)
{
    Write32(index, offset & ~3u, value);
}

void FakeFunction::Write16(std::size_t index, std::uint32_t offset, std::uint16_t value)
{
    Write32(index, offset & ~3u, value);
}

void FakeFunction::Write32(std::size_t index, std::uint32_t offset, std::uint32_t value)
{
    bool wake = false;
    bool level_changed = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (index != 0 || offset >= kBarSize || !Decodes()) {
            return;
        }
        switch (offset) {
        case kRegDoorbell:
            pending_.push_back({bus_->Now() + latency_, value});
            ++doorbells_;
            wake = true;
            break;
        case kRegMask:
            mask_ = value;
            level_changed = true;
            break;
        case kRegDmaAddress: dma_address_ = value; break;
        case kRegDmaLength: dma_length_ = value; break;
        case kRegDmaGo: {
            std::vector<std::uint8_t> pattern(dma_length_, 0xA5);
            dma_refused_ = bus_->DmaWrite(dma_address_, pattern.data(), pattern.size()) ? 0 : 1;
            break;
        }
        default: break;
        }
    }
    if (wake) {
        bus_->WorkPending();
    }
    if (level_changed) {
        bus_->InterruptChanged();
    }
}

bool FakeFunction::InterruptAsserted() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return forced_ || (!done_.empty() && (mask_ & 1) == 0);
}

Nanoseconds FakeFunction::RunDue(Nanoseconds now)
{
    bool raised = false;
    Nanoseconds next = kNever;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        while (!pending_.empty() && pending_.front().due <= now) {
            done_.push_back(pending_.front().word);
            pending_.pop_front();
            raised = true;
        }
        if (!pending_.empty()) {
            next = pending_.front().due;
        }
    }
    if (raised) {
        bus_->InterruptChanged();
    }
    return always_due_ ? now : next;
}

}  // namespace scsiport::test
