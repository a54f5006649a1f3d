#include "tests/driver-requests/requests_rig.h"

#include <cstring>

namespace jexi2o::test {

void MakeReadWrite(Request &r, bool write, std::uint8_t path, std::uint8_t target, std::uint32_t lba,
                   std::uint16_t blocks, void *buffer)
{
    r.srb = {};
    r.srb.Length = sizeof(r.srb);
    r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    r.srb.PathId = path;
    r.srb.TargetId = target;
    r.srb.CdbLength = 10;
    r.srb.Cdb[0] = write ? 0x2A : 0x28;
    r.srb.Cdb[2] = static_cast<UCHAR>(lba >> 24);
    r.srb.Cdb[3] = static_cast<UCHAR>(lba >> 16);
    r.srb.Cdb[4] = static_cast<UCHAR>(lba >> 8);
    r.srb.Cdb[5] = static_cast<UCHAR>(lba);
    r.srb.Cdb[7] = static_cast<UCHAR>(blocks >> 8);
    r.srb.Cdb[8] = static_cast<UCHAR>(blocks);
    r.srb.SrbFlags = write ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN;
    r.srb.DataBuffer = buffer;
    r.srb.DataTransferLength = blocks * 512u;
    r.srb.SenseInfoBuffer = r.sense.data();
    r.srb.SenseInfoBufferLength = 18;
    r.srb.TimeOutValue = 30;
}

void MakeInquiry(Request &r, std::uint8_t path, std::uint8_t target, std::uint8_t lun, void *buffer,
                 std::uint32_t length)
{
    r.srb = {};
    r.srb.Length = sizeof(r.srb);
    r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    r.srb.PathId = path;
    r.srb.TargetId = target;
    r.srb.Lun = lun;
    r.srb.CdbLength = 6;
    r.srb.Cdb[0] = 0x12;
    r.srb.Cdb[4] = static_cast<UCHAR>(length);
    r.srb.SrbFlags = SRB_FLAGS_DATA_IN;
    r.srb.DataBuffer = buffer;
    r.srb.DataTransferLength = length;
    r.srb.SenseInfoBuffer = r.sense.data();
    r.srb.SenseInfoBufferLength = 18;
    r.srb.TimeOutValue = 30;
}

Control MakeControl(std::uint32_t code, std::uint32_t length, std::uint8_t fill)
{
    Control c;
    c.buffer.assign(sizeof(SRB_IO_CONTROL) + length, fill);
    SRB_IO_CONTROL &h = c.Header();
    h.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(h.Signature, "JEXIOCT", 8);
    h.Timeout = 10;
    h.ControlCode = code;
    h.ReturnCode = 0xDEADBEEF;
    h.Length = length;
    return c;
}

UCHAR SendIoctl(scsiport::Machine &machine, Control &control)
{
    return machine.MiniportIoctl(0, control.buffer.data(), static_cast<ULONG>(control.buffer.size()));
}

UCHAR SendTunnelled(scsiport::Machine &machine, Control &control, std::uint8_t path, std::uint8_t target)
{
    Request r;
    r.srb.Length = sizeof(r.srb);
    r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    r.srb.PathId = path;
    r.srb.TargetId = target;
    r.srb.CdbLength = 12;
    r.srb.Cdb[0] = 0x0E;
    std::memcpy(&r.srb.Cdb[6], "JeXjEx", 6);
    r.srb.SrbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    r.srb.DataBuffer = control.buffer.data();
    r.srb.DataTransferLength = static_cast<ULONG>(control.buffer.size());
    r.srb.TimeOutValue = 30;
    return machine.Execute(0, &r.srb);
}

std::vector<std::uint8_t> ImageBlocks(adapter::Adapter &model, const std::string &disk, std::uint64_t lba,
                                      std::uint32_t count)
{
    std::vector<std::uint8_t> out(count * 512u);
    adapter::DiskImage *image = model.Disk(model.DeviceTid(disk));
    EXPECT_NE(image, nullptr) << disk;
    if (image != nullptr) {
        image->Read(lba, count, out.data());
    }
    return out;
}

}  // namespace jexi2o::test
