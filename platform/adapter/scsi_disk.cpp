#include "platform/adapter/scsi_disk.h"

#include <cstdio>
#include <cstring>

#include "platform/adapter/wire.h"

namespace adapter {

using namespace wire;

namespace {

constexpr std::uint8_t kPageCaching = 0x08;
constexpr std::uint8_t kPageControl = 0x0A;
constexpr std::uint8_t kPageAll = 0x3F;

}  // namespace

void Sense::Write(std::uint8_t *out) const
{
    std::memset(out, 0, kSenseLength);
    out[0] = static_cast<std::uint8_t>(0x70 | (info_valid ? 0x80 : 0));
    out[2] = key;
    PutBe32(out + 3, info);
    out[7] = kSenseLength - 8;
    out[12] = asc;
    out[13] = ascq;
}

void PadAscii(std::uint8_t *out, const std::string &text, std::uint32_t width)
{
    std::memset(out, ' ', width);
    std::memcpy(out, text.data(), text.size() < width ? text.size() : width);
}

std::string ScsiDisk::Open(const DeviceConfig &config, std::uint16_t tid)
{
    config_ = &config;
    tid_ = tid;
    return image_.Open(config.image, config.blocks, config.write_cache, config.cache_blocks);
}

ScsiPlan ScsiDisk::Rw(std::uint64_t lba, std::uint32_t blocks, bool write, bool fua)
{
    if (lba > image_.Blocks() || blocks > image_.Blocks() - lba)
        return CheckCondition(kLbaOutOfRange);
    if (stopped_)
        return CheckCondition(Sense{kSenseNotReady, 0x04, 0x02});
    ScsiPlan p;
    p.kind = write ? ScsiPlan::Kind::Write : ScsiPlan::Kind::Read;
    p.lba = lba;
    p.blocks = blocks;
    p.fua = fua;
    if (blocks == 0)
        p.kind = ScsiPlan::Kind::NoData;
    return p;
}

ScsiPlan ScsiDisk::Decode(const std::uint8_t *cdb, std::uint32_t cdb_length, std::uint8_t *out)
{
    std::uint8_t op = cdb_length ? cdb[0] : 0xFF;
    // Every command but REQUEST SENSE consumes the sense kept for it.
    if (op != 0x03)
        pending_sense_ = Sense{};
    switch (op) {
    case 0x00:  // TEST UNIT READY
        if (stopped_)
            return CheckCondition(Sense{kSenseNotReady, 0x04, 0x02});
        return ScsiPlan{};
    case 0x03: {  // REQUEST SENSE
        pending_sense_.Write(out);
        pending_sense_ = Sense{};
        return DataIn(kSenseLength, cdb[4]);
    }
    case 0x12: return Inquiry(cdb, out);
    case 0x1A: return ModeSense(cdb, false, out);
    case 0x5A: return ModeSense(cdb, true, out);
    case 0x1B: {  // START STOP UNIT
        if (cdb[4] & 0x02)
            return CheckCondition(kInvalidFieldInCdb);  // no removable medium
        bool start = cdb[4] & 0x01;
        if (!start && !stopped_)
            image_.Flush();
        stopped_ = !start;
        return ScsiPlan{};
    }
    case 0x25: {  // READ CAPACITY(10)
        std::uint64_t last = image_.Blocks() - 1;
        PutBe32(out, last > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(last));
        PutBe32(out + 4, kBlockSize);
        return DataIn(8, 8);
    }
    case 0x9E: {  // SERVICE ACTION IN(16)
        if ((cdb[1] & 0x1F) != 0x10)
            return CheckCondition(kInvalidFieldInCdb);
        std::memset(out, 0, 32);
        PutBe64(out, image_.Blocks() - 1);
        PutBe32(out + 8, kBlockSize);
        return DataIn(32, Be32(cdb + 10));
    }
    case 0x08:    // READ(6)
    case 0x0A: {  // WRITE(6)
        std::uint64_t lba = ((cdb[1] & 0x1Fu) << 16) | (cdb[2] << 8) | cdb[3];
        std::uint32_t blocks = cdb[4] ? cdb[4] : 256;
        return Rw(lba, blocks, op == 0x0A, false);
    }
    case 0x28:
    case 0x2A: return Rw(Be32(cdb + 2), Be16(cdb + 7), op == 0x2A, cdb[1] & 0x08);
    case 0x88:
    case 0x8A:
        if (cdb_length < 16)
            return CheckCondition(kInvalidFieldInCdb);
        return Rw(Be64(cdb + 2), Be32(cdb + 10), op == 0x8A, cdb[1] & 0x08);
    case 0x2F: {  // VERIFY(10), medium check only
        if (cdb[1] & 0x02)
            return CheckCondition(kInvalidFieldInCdb);  // BYTCHK not offered
        ScsiPlan p = Rw(Be32(cdb + 2), Be16(cdb + 7), false, false);
        if (p.kind == ScsiPlan::Kind::Read)
            p.kind = ScsiPlan::Kind::Verify;
        return p;
    }
    case 0x35:    // SYNCHRONIZE CACHE(10)
    case 0x91: {  // SYNCHRONIZE CACHE(16)
        ScsiPlan p;
        p.kind = ScsiPlan::Kind::Flush;
        return p;
    }
    default: return CheckCondition(kInvalidOpcode);
    }
}

ScsiPlan ScsiDisk::Inquiry(const std::uint8_t *cdb, std::uint8_t *out)
{
    std::uint32_t allocation = Be16(cdb + 3);
    bool evpd = cdb[1] & 0x01;
    std::uint8_t page = cdb[2];
    std::memset(out, 0, kPreparedDataMax);
    if (!evpd) {
        if (page != 0)
            return CheckCondition(kInvalidFieldInCdb);
        out[0] = 0x00;  // direct-access block device
        out[2] = 0x05;  // SPC-3
        out[3] = 0x02;  // response data format 2
        out[4] = 36 - 5;
        out[7] = 0x02;  // command queuing
        PadAscii(out + 8, config_->vendor, 8);
        PadAscii(out + 16, config_->product, 16);
        PadAscii(out + 32, config_->revision, 4);
        return DataIn(36, allocation);
    }
    std::string serial = config_->serial;
    if (serial.empty()) {
        char text[16];
        std::snprintf(text, sizeof text, "JEX%05X", tid_);
        serial = text;
    }
    if (serial.size() > 32)
        serial.resize(32);
    switch (page) {
    case 0x00:
        out[1] = 0x00;
        out[3] = 3;
        out[4] = 0x00;
        out[5] = 0x80;
        out[6] = 0x83;
        return DataIn(7, allocation);
    case 0x80:
        out[1] = 0x80;
        out[3] = static_cast<std::uint8_t>(serial.size());
        std::memcpy(out + 4, serial.data(), serial.size());
        return DataIn(4 + static_cast<std::uint32_t>(serial.size()), allocation);
    case 0x83: {
        // One T10 vendor-id descriptor: vendor (8) then the serial.
        out[1] = 0x83;
        std::uint8_t *d = out + 4;
        d[0] = 0x02;  // ASCII
        d[1] = 0x01;  // T10 vendor identification, associated with the logical unit
        d[3] = static_cast<std::uint8_t>(8 + serial.size());
        PadAscii(d + 4, config_->vendor, 8);
        std::memcpy(d + 12, serial.data(), serial.size());
        std::uint32_t total = 4 + 4 + 8 + static_cast<std::uint32_t>(serial.size());
        PutBe16(out + 2, static_cast<std::uint16_t>(total - 4));
        return DataIn(total, allocation);
    }
    default: return CheckCondition(kInvalidFieldInCdb);
    }
}

ScsiPlan ScsiDisk::ModeSense(const std::uint8_t *cdb, bool ten, std::uint8_t *out)
{
    bool dbd = cdb[1] & 0x08;
    std::uint8_t pc = cdb[2] >> 6;
    std::uint8_t page = cdb[2] & 0x3F;
    std::uint32_t allocation = ten ? Be16(cdb + 7) : cdb[4];
    if (pc == 3)
        return CheckCondition(Sense{kSenseIllegalRequest, 0x39, 0x00});  // saving not supported
    if (page != kPageCaching && page != kPageControl && page != kPageAll)
        return CheckCondition(kInvalidFieldInCdb);
    std::memset(out, 0, kPreparedDataMax);
    std::uint32_t header = ten ? 8 : 4;
    std::uint32_t at = header;
    if (!dbd) {
        std::uint64_t blocks = image_.Blocks();
        PutBe32(out + at,
                blocks > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(blocks));
        PutBe32(out + at + 4, kBlockSize);  // byte 4 (reserved) stays 0
        at += 8;
    }
    bool changeable = pc == 1;
    if (page == kPageCaching || page == kPageAll) {
        out[at] = kPageCaching;
        out[at + 1] = 0x12;
        if (changeable)
            out[at + 2] = 0x04;  // only WCE may be changed
        else if (image_.WriteCacheEnabled())
            out[at + 2] = 0x04;
        at += 20;
    }
    if (page == kPageControl || page == kPageAll) {
        out[at] = kPageControl;
        out[at + 1] = 0x0A;
        at += 12;
    }
    std::uint8_t device_specific = 0x10;  // DPOFUA: FUA is honoured
    if (ten) {
        PutBe16(out, static_cast<std::uint16_t>(at - 2));
        out[3] = device_specific;
        PutBe16(out + 6, dbd ? 0 : 8);
    } else {
        out[0] = static_cast<std::uint8_t>(at - 1);
        out[2] = device_specific;
        out[3] = dbd ? 0 : 8;
    }
    return DataIn(at, allocation);
}

}  // namespace adapter
