// SCSI status bytes, sense keys and fixed-format sense data as the
// firmware's targets return them.
#pragma once

#include <cstdint>

namespace adapter {

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

inline constexpr std::uint8_t kSenseNoSense = 0x00;
inline constexpr std::uint8_t kSenseNotReady = 0x02;
inline constexpr std::uint8_t kSenseMediumError = 0x03;
inline constexpr std::uint8_t kSenseHardwareError = 0x04;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseDataProtect = 0x07;

inline constexpr std::uint32_t kSenseLength = 18;  // fixed format, additional length 10

struct Sense {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool info_valid = false;
    std::uint32_t info = 0;  // the failing LBA when valid

    // Writes the 18 bytes of fixed-format sense data (response code 0x70).
    void Write(std::uint8_t *out) const;
};

// A MEDIUM ERROR naming the failing block: the 4-byte INFORMATION field
// holds its address and is marked valid only when the address fits there.
inline Sense MediumErrorSense(std::uint8_t asc, std::uint64_t lba)
{
    const bool fits = lba <= 0xFFFFFFFFu;
    return Sense{kSenseMediumError, asc, 0x00, fits, fits ? static_cast<std::uint32_t>(lba) : 0u};
}

// The additional sense codes of ILLEGAL REQUEST the targets use.
inline constexpr Sense kInvalidOpcode{kSenseIllegalRequest, 0x20, 0x00};
inline constexpr Sense kLbaOutOfRange{kSenseIllegalRequest, 0x21, 0x00};
inline constexpr Sense kInvalidFieldInCdb{kSenseIllegalRequest, 0x24, 0x00};

}  // namespace adapter
