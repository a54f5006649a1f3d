// Helpers of the request-processing tests: SRBs for the common commands,
// sent through the port driver stand-in to a driver loaded on adapter models
// (tests/driver/rig.h), and control requests in both of their forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jexi2o/requests/requests.h"
#include "tests/driver/rig.h"

namespace jexi2o::test {

// A request record with its own buffers.
struct Request {
    SCSI_REQUEST_BLOCK srb{};
    std::vector<std::uint8_t> sense = std::vector<std::uint8_t>(64, 0xCC);
};

// READ(10) / WRITE(10) of `blocks` 512-byte blocks at `lba` over `buffer`.
void MakeReadWrite(Request &r, bool write, std::uint8_t path, std::uint8_t target, std::uint32_t lba,
                   std::uint16_t blocks, void *buffer);
// INQUIRY of `length` bytes.
void MakeInquiry(Request &r, std::uint8_t path, std::uint8_t target, std::uint8_t lun, void *buffer,
                 std::uint32_t length);

// A control request: header, then `length` data bytes.
struct Control {
    std::vector<std::uint8_t> buffer;
    SRB_IO_CONTROL &Header() { return *reinterpret_cast<SRB_IO_CONTROL *>(buffer.data()); }
    std::uint8_t *Data() { return buffer.data() + sizeof(SRB_IO_CONTROL); }
};
Control MakeControl(std::uint32_t code, std::uint32_t length, std::uint8_t fill = 0xA5);

// Sends the control request as IOCTL_SCSI_MINIPORT; returns SrbStatus.
UCHAR SendIoctl(scsiport::Machine &machine, Control &control);
// Sends it tunnelled in SCSI command 0x0E to (path, target); returns SrbStatus.
UCHAR SendTunnelled(scsiport::Machine &machine, Control &control, std::uint8_t path, std::uint8_t target);

// Both flavours.
inline const auto kFlavours = ::testing::Values(scsiport::OsFlavour::WindowsNt, scsiport::OsFlavour::Windows9x);

// Reads `count` blocks of an adapter model's disk image straight from the
// model.
std::vector<std::uint8_t> ImageBlocks(adapter::Adapter &model, const std::string &disk, std::uint64_t lba,
                                      std::uint32_t count);

}  // namespace jexi2o::test
