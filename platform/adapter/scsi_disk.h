// The SCSI command set of one disk: decodes a CDB into what the firmware
// must do (answer with prepared data, move blocks, flush) or the CHECK
// CONDITION to answer. The block moves themselves are done by the SCSI
// execute path, which owns DMA and timing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/adapter/config.h"
#include "platform/adapter/disk_image.h"
#include "platform/adapter/scsi_sense.h"

namespace adapter {

struct ScsiPlan {
    enum class Kind {
        DataIn,  // `length` bytes prepared in the buffer go to the host
        NoData,  // done, GOOD
        Read,    // `blocks` from `lba` go to the host
        Write,   // `blocks` to `lba` come from the host; `fua` forces them durable
        Verify,  // check `blocks` from `lba` for medium errors
        Flush,   // make the write cache durable
        Check,   // CHECK CONDITION with `sense`
    };
    Kind kind = Kind::NoData;
    std::uint32_t length = 0;
    std::uint64_t lba = 0;
    std::uint32_t blocks = 0;
    bool fua = false;
    Sense sense;
};

// Longest data a non-block command prepares.
inline constexpr std::uint32_t kPreparedDataMax = 512;

class ScsiDisk {
  public:
    // `config` outlives the disk. Returns an error text from opening the image.
    std::string Open(const DeviceConfig &config, std::uint16_t tid);

    // Decodes `cdb` (`cdb_length` bytes, at most 16). Data of DataIn plans is
    // written to `prepared` (kPreparedDataMax bytes).
    ScsiPlan Decode(const std::uint8_t *cdb, std::uint32_t cdb_length, std::uint8_t *prepared);

    // Keeps the sense of a CHECK CONDITION for a following REQUEST SENSE.
    void SetPendingSense(const Sense &sense) { pending_sense_ = sense; }

    DiskImage &Image() { return image_; }
    const DeviceConfig &Config() const { return *config_; }

  private:
    ScsiPlan Inquiry(const std::uint8_t *cdb, std::uint8_t *out);
    ScsiPlan ModeSense(const std::uint8_t *cdb, bool ten, std::uint8_t *out);
    ScsiPlan Rw(std::uint64_t lba, std::uint32_t blocks, bool write, bool fua);

    const DeviceConfig *config_ = nullptr;
    std::uint16_t tid_ = 0;
    DiskImage image_;
    bool stopped_ = false;
    Sense pending_sense_;
};

// Fills `out` with `text` padded with blanks to `width` bytes.
void PadAscii(std::uint8_t *out, const std::string &text, std::uint32_t width);

// Cuts a DataIn answer to the CDB's allocation length.
inline ScsiPlan DataIn(std::uint32_t have, std::uint32_t allocation)
{
    ScsiPlan p;
    p.kind = ScsiPlan::Kind::DataIn;
    p.length = have < allocation ? have : allocation;
    return p;
}

inline ScsiPlan CheckCondition(const Sense &sense)
{
    ScsiPlan p;
    p.kind = ScsiPlan::Kind::Check;
    p.sense = sense;
    return p;
}

}  // namespace adapter
