// PCI configuration space of the adapter: identity, the Command register,
// BAR0 (the memory window, sized by the usual all-ones probe), the
// interrupt line, and the two bytes that show a stopped firmware.
#include <cstring>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"
#include "platform/adapter/option_rom.h"

namespace adapter {

using namespace wire;

namespace {

constexpr std::uint8_t kProgInterface = 0x01;  // I2O message unit
constexpr std::uint8_t kSubclass = 0x00;
constexpr std::uint8_t kBaseClass = 0x0E;  // intelligent I/O controller
constexpr std::uint8_t kBlinkSignature = 0xBC;

}  // namespace

void Adapter::InitConfigSpace()
{
    std::memset(config_space_, 0, sizeof config_space_);
    PutLe16(config_space_ + 0x00, 0x1044);
    PutLe16(config_space_ + 0x02, 0xA501);
    PutLe16(config_space_ + 0x04, config_.pci_command & 0x0147);
    PutLe16(config_space_ + 0x06, 0x0200);  // medium DEVSEL timing
    config_space_[0x08] = 0x01;             // revision
    config_space_[0x0B] = kBaseClass;
    config_space_[0x0D] = 0x40;  // latency timer
    PutLe16(config_space_ + 0x2C, 0x1044);
    PutLe16(config_space_ + 0x2E, 0xA501);
    config_space_[0x3C] = config_.interrupt_line;
    config_space_[0x3D] = 0x01;  // INTA#
    decodes_.store(config_space_[4] & 0x02, std::memory_order_release);
    ShowBlinkInConfig();
}

void Adapter::ShowBlinkInConfig()
{
    // While the firmware is stopped, the programming-interface and subclass
    // bytes carry the blink code and the 0xBC signature instead.
    config_space_[0x09] = stopped_ ? blink_code_ : kProgInterface;
    config_space_[0x0A] = stopped_ ? kBlinkSignature : kSubclass;
    if (!window_.empty())
        WriteStatusArea();
}

void Adapter::WriteConfigByte(std::uint32_t offset, std::uint8_t value)
{
    switch (offset) {
    case 0x04:
        config_space_[4] = value & 0x47;  // I/O, memory, bus master, parity response
        decodes_.store(config_space_[4] & 0x02, std::memory_order_release);
        break;
    case 0x05:
        config_space_[5] = value & 0x01;  // SERR enable
        break;
    case 0x0C:
    case 0x0D:
    case 0x3C: config_space_[offset] = value; break;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13: {
        std::uint32_t shift = 8 * (offset - 0x10);
        std::uint32_t raw =
            (bar0_ & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
        // 32-bit non-prefetchable memory BAR: the low bits of the size read 0.
        bar0_ = raw & ~(config_.window_length - 1) & 0xFFFFFFF0u;
        if (config_.rom.enabled && config_.rom.addresses.empty()) {
            rom_ = BuildOptionRom(config_.rom, {bar0_});
            Answer(AnswerPoint::OptionRom, rom_.data(), rom_.size());
        }
        break;
    }
    default: break;  // read-only
    }
}

}  // namespace adapter
