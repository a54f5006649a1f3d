// A PCI function with vendor and device ids and one 4 KiB memory BAR, and
// nothing behind it: registers read all ones, it never interrupts and never
// has work. For hosting a miniport that needs no hardware (benchmarks of the
// request path, fuzzing of the request queues).
#pragma once

#include <cstring>

#include "platform/scsiport/hardware.h"

namespace scsiport {

class IdleFunction final : public PciFunction {
public:
    IdleFunction(std::uint16_t vendor, std::uint16_t device)
        : ids_{static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8),
               static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(device >> 8)}
    {
    }

    void Attach(HostBus *) override {}
    std::uint32_t ConfigRead(std::uint32_t offset, void *buffer, std::uint32_t length) override
    {
        auto *out = static_cast<std::uint8_t *>(buffer);
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint32_t at = offset + i;
            out[i] = at < 4 ? ids_[at]
                            : (at >= 0x10 && at < 0x14 ? static_cast<std::uint8_t>(bar_ >> (8 * (at - 0x10))) : 0);
        }
        return length;
    }
    std::uint32_t ConfigWrite(std::uint32_t offset, const void *buffer, std::uint32_t length) override
    {
        if (offset == 0x10 && length == 4) {
            std::uint32_t value;
            std::memcpy(&value, buffer, 4);
            bar_ = value & ~0xFFFu;
        }
        return length;
    }
    std::size_t RangeCount() const override { return 1; }
    MemoryRange Range(std::size_t) const override { return {MemoryRange::Kind::Bar, bar_, 0x1000}; }
    std::uint8_t Read8(std::size_t, std::uint32_t) override { return 0xFF; }
    std::uint16_t Read16(std::size_t, std::uint32_t) override { return 0xFFFF; }
    std::uint32_t Read32(std::size_t, std::uint32_t) override { return 0xFFFFFFFF; }
    void Write8(std::size_t, std::uint32_t, std::uint8_t) override {}
    void Write16(std::size_t, std::uint32_t, std::uint16_t) override {}
    void Write32(std::size_t, std::uint32_t, std::uint32_t) override {}
    bool InterruptAsserted() const override { return false; }
    Nanoseconds RunDue(Nanoseconds) override { return kNever; }

private:
    std::uint8_t ids_[4];
    std::uint32_t bar_ = 0;
};

}  // namespace scsiport
