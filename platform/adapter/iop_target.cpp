// SCSI commands addressed to the IOP itself (target TID 0): its INQUIRY,
// the NVRAM settings page (MODE SENSE page 0x2E) and the hardware parameter
// page (LOG SENSE page 0x33).
#include <algorithm>
#include <cstring>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

using namespace wire;

namespace {

constexpr std::uint8_t kNvramPage = 0x2E;
constexpr std::uint8_t kHardwarePage = 0x33;
constexpr std::uint32_t kNvramPageBytes = 0x40;

// The NVRAM page as MODE SENSE returns it (page code, page length, data).
// Offsets into the MODE SENSE(10) data are page offsets + 8.
std::uint32_t BuildNvramPage(const NvramConfig &nv, std::uint8_t *out)
{
    std::uint32_t length = kNvramPageBytes;
    std::memset(out, 0, kNvramPageBytes);
    if (!nv.page.empty()) {
        length =
            static_cast<std::uint32_t>(std::min<std::size_t>(nv.page.size(), kPreparedDataMax - 8));
        std::memcpy(out, nv.page.data(), length);
    }
    out[0] = kNvramPage;
    out[1] = static_cast<std::uint8_t>(length - 2);
    if (length > 0x35) {
        if (nv.no_flush)
            out[0x35] |= 0x08;
        if (nv.no_fua)
            out[0x35] |= 0x10;
    }
    if (length > 0x32 && nv.option_32_08)
        out[0x32] |= 0x08;
    return length;
}

// One log parameter: code, control byte, length and value bytes.
std::uint8_t *PutLogParameter(std::uint8_t *at, std::uint16_t code, const std::uint8_t *value,
                              std::uint8_t n)
{
    PutBe16(at, code);
    at[2] = 0x00;
    at[3] = n;
    std::memcpy(at + 4, value, n);
    return at + 4 + n;
}

}  // namespace

ScsiPlan Adapter::IopScsiCommand(const std::uint8_t *cdb, std::uint32_t length, std::uint8_t *out)
{
    (void)length;
    std::memset(out, 0, kPreparedDataMax);
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        return ScsiPlan{};
    case 0x03:  // REQUEST SENSE: the IOP keeps no sense
        Sense{}.Write(out);
        return DataIn(kSenseLength, cdb[4]);
    case 0x12: {  // INQUIRY
        if (cdb[1] & 0x01) {
            if (cdb[2] != 0)
                return CheckCondition(kInvalidFieldInCdb);
            out[0] = 0x03;
            out[3] = 1;  // supported pages: 0x00 only
            return DataIn(5, Be16(cdb + 3));
        }
        if (cdb[2] != 0)
            return CheckCondition(kInvalidFieldInCdb);
        out[0] = 0x03;  // processor device
        out[2] = 0x05;
        out[3] = 0x02;
        out[4] = 31;
        PadAscii(out + 8, "JEX", 8);
        PadAscii(out + 16, "I2O IOP", 16);
        PadAscii(out + 32, config_.hardware.firmware, 4);
        return DataIn(36, Be16(cdb + 3));
    }
    case 0x1A:    // MODE SENSE(6)
    case 0x5A: {  // MODE SENSE(10)
        bool ten = cdb[0] == 0x5A;
        if ((cdb[2] & 0x3F) != kNvramPage && (cdb[2] & 0x3F) != 0x3F)
            return CheckCondition(kInvalidFieldInCdb);
        std::uint32_t header = ten ? 8 : 4;
        std::uint32_t page = BuildNvramPage(config_.nvram, out + header);
        std::uint32_t total = header + page;
        if (ten)
            PutBe16(out, static_cast<std::uint16_t>(total - 2));
        else
            out[0] = static_cast<std::uint8_t>(total - 1);
        return DataIn(total, ten ? Be16(cdb + 7) : cdb[4]);
    }
    case 0x4D: {  // LOG SENSE
        std::uint8_t page = cdb[2] & 0x3F;
        std::uint32_t allocation = Be16(cdb + 7);
        out[0] = page;
        std::uint8_t *at = out + 4;
        if (page == 0x00) {
            at[0] = 0x00;
            at[1] = kHardwarePage;
            at += 2;
        } else if (page == kHardwarePage) {
            const HardwareConfig &hw = config_.hardware;
            std::uint8_t v[4] = {};
            PadAscii(v, hw.firmware, 4);
            at = PutLogParameter(at, 1, v, 4);  // firmware version
            PutBe32(v, 1);
            at = PutLogParameter(at, 2, v, 4);  // hardware revision
            PutBe32(v, static_cast<std::uint32_t>(ports_.size()));
            at = PutLogParameter(at, 3, v, 4);  // SCSI ports
            PutBe32(v, hw.cache_mb);
            at = PutLogParameter(at, 4, v, 4);  // cache memory, MB
            std::uint8_t features[4] = {
                0x01, static_cast<std::uint8_t>(hw.quiesce_allowed ? 0x10 : 0x00), 0, 0};
            at = PutLogParameter(at, 6, features, 4);
        } else {
            return CheckCondition(kInvalidFieldInCdb);
        }
        std::uint32_t total = static_cast<std::uint32_t>(at - out);
        PutBe16(out + 2, static_cast<std::uint16_t>(total - 4));
        return DataIn(total, allocation);
    }
    default: return CheckCondition(kInvalidOpcode);
    }
}

}  // namespace adapter
