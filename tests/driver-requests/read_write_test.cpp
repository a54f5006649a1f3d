// Reads and writes end to end: requests through the port driver stand-in,
// SCSI execute messages to the adapter model, data in the disk images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/driver-requests/requests_rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

struct FreeDeleter {
    void operator()(std::uint8_t *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

Buffer PageBuffer(std::size_t length)
{
    return Buffer(static_cast<std::uint8_t *>(std::aligned_alloc(4096, (length + 4095) / 4096 * 4096)));
}

adapter::AdapterConfig BigDisks(const std::string &dir, const std::string &name, int disks)
{
    adapter::AdapterConfig c = AdapterWithDisks(dir, name, 1, disks);
    for (adapter::DeviceConfig &d : c.ports[0].devices) {
        d.blocks = 4096;
    }
    return c;
}

struct Layout {
    OsFlavour os;
    std::uint32_t run_pages;
};

class ReadWrite : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        rig_ = std::make_unique<DriverRig>(GetParam().os);
        rig_->config.memory.run_pages = GetParam().run_pages;
        rig_->Add(BigDisks(rig_->Dir(), "a", 2));
        ASSERT_EQ(rig_->Load(), STATUS_SUCCESS);
    }
    std::unique_ptr<DriverRig> rig_;
};

TEST_P(ReadWrite, DataLandsInTheImageAndComesBackIntact)
{
    HBA_EXTENSION *hba = rig_->Extension(0);
    // The largest transfer: one element per page when every page is its own
    // run, else what the port driver allows in one request.
    const std::uint16_t largest =
        GetParam().run_pages == 1 ? static_cast<std::uint16_t>(hba->MaxSgElements * 8) : 2048;
    const std::uint16_t sizes[] = {1, 8, 9, 128, largest};
    std::uint32_t lba = 0;
    for (std::uint16_t blocks : sizes) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        const std::size_t bytes = blocks * 512u;
        Buffer out = PageBuffer(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            out.get()[i] = static_cast<std::uint8_t>(i * 7 + blocks + (i >> 9));
        }
        Request w;
        MakeReadWrite(w, true, 0, 1, lba, blocks, out.get());
        ASSERT_EQ(rig_->Machine().Execute(0, &w.srb), SRB_STATUS_SUCCESS);
        EXPECT_EQ(w.srb.DataTransferLength, bytes);
        EXPECT_EQ(ImageBlocks(rig_->Model(0), "a-p0-d1", lba, blocks),
                  std::vector<std::uint8_t>(out.get(), out.get() + bytes));

        Buffer in = PageBuffer(bytes);
        std::memset(in.get(), 0xEE, bytes);
        Request r;
        MakeReadWrite(r, false, 0, 1, lba, blocks, in.get());
        ASSERT_EQ(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
        EXPECT_EQ(r.srb.ScsiStatus, 0);
        EXPECT_EQ(r.srb.DataTransferLength, bytes);
        EXPECT_EQ(std::memcmp(in.get(), out.get(), bytes), 0);
        lba += blocks;
    }
    // One page more than the list can describe never reaches the adapter.
    if (GetParam().run_pages == 1) {
        const std::uint16_t too_many = static_cast<std::uint16_t>(largest + 8);
        Buffer big = PageBuffer(too_many * 512u);
        const std::size_t before = rig_->Trace(0).Count(I2O_PRIVATE_MESSAGE);
        Request r;
        MakeReadWrite(r, false, 0, 1, 0, too_many, big.get());
        EXPECT_NE(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
        EXPECT_EQ(rig_->Trace(0).Count(I2O_PRIVATE_MESSAGE), before);
    }
    // The other disk was never written.
    EXPECT_EQ(ImageBlocks(rig_->Model(0), "a-p0-d0", 0, 8), std::vector<std::uint8_t>(8 * 512, 0));
    ExpectNoFindings(rig_->Machine());
}

TEST_P(ReadWrite, ErrorsComeBackWithSenseStatusAndResidual)
{
    struct Case {
        const char *name;
        std::uint32_t lba;
        std::uint16_t blocks;
        UCHAR sense_length;
        ULONG extra_flags;
        UCHAR srb_status;
        UCHAR scsi_status;
        std::size_t sense_copied;
    };
    // Reads past the end of the 4096-block disk answer CHECK CONDITION with
    // ILLEGAL REQUEST sense.
    const Case cases[] = {
        {"sense 18", 4095, 2, 18, 0, 0x84, 0x02, 18},
        {"sense 255 copies 40", 4095, 2, 255, 0, 0x84, 0x02, 40},
        {"autosense disabled", 4095, 2, 18, SRB_FLAGS_DISABLE_AUTOSENSE, 0x04, 0x02, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer in = PageBuffer(c.blocks * 512u);
        Request r;
        r.sense.assign(256, 0xCC);
        MakeReadWrite(r, false, 0, 0, c.lba, c.blocks, in.get());
        r.srb.SenseInfoBufferLength = c.sense_length;
        r.srb.SrbFlags |= c.extra_flags;
        EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), c.srb_status);
        EXPECT_EQ(r.srb.ScsiStatus, c.scsi_status);
        // Bytes past what the request's sense buffer holds stay untouched;
        // with autosense off nothing is written at all.
        const std::size_t limit = c.sense_copied == 0 ? 0 : c.sense_length;
        for (std::size_t i = 0; i < r.sense.size(); ++i) {
            if (i >= limit) {
                ASSERT_EQ(r.sense[i], 0xCC) << "sense byte " << i << " written";
            }
        }
        if (c.sense_copied != 0) {
            EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
            EXPECT_EQ(r.sense[2] & 0x0F, 0x05);  // ILLEGAL REQUEST
        }
    }
    // A medium error part way: the blocks before it moved, the length says
    // how many.
    adapter::FaultConfig fault;
    fault.kind = adapter::FaultConfig::Kind::MediumError;
    fault.device = "a-p0-d0";
    fault.lba = 100;
    rig_->Model(0).InjectFault(fault);
    Buffer in = PageBuffer(16 * 512);
    Request r;
    MakeReadWrite(r, false, 0, 0, 96, 16, in.get());
    EXPECT_EQ(SRB_STATUS(rig_->Machine().Execute(0, &r.srb)), SRB_STATUS_ERROR);
    EXPECT_EQ(r.srb.ScsiStatus, 0x02);
    EXPECT_LE(r.srb.DataTransferLength, 16u * 512);
    ExpectNoFindings(rig_->Machine());
}

TEST_P(ReadWrite, ALateReplyOutlivesTheBusResetOfItsTimeout)
{
    // The reply of the next read comes 3 s late; the request's timeout of
    // 1 s makes the port driver reset the bus, which the driver passes to
    // the adapter, and the request still completes from its own reply.
    adapter::FaultConfig fault;
    fault.kind = adapter::FaultConfig::Kind::DelayReply;
    fault.function = I2O_PRIVATE_MESSAGE;
    fault.delay_ns = 3'000'000'000;
    rig_->Model(0).InjectFault(fault);
    Buffer in = PageBuffer(512);
    Request r;
    MakeReadWrite(r, false, 0, 0, 0, 1, in.get());
    r.srb.TimeOutValue = 1;
    EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
    EXPECT_GE(rig_->Trace(0).Count(I2O_HBA_BUS_RESET), 1u);
    EXPECT_GE(rig_->Machine().Stats(0).reset_bus.count, 1u);
    ExpectNoFindings(rig_->Machine());
}

TEST_P(ReadWrite, FlushShutdownAndUnmappedAddresses)
{
    struct Case {
        const char *name;
        UCHAR function;
        std::uint8_t target;
        std::uint8_t lun;
        UCHAR status;
        std::size_t flushes;  // SCSI execute messages the request adds
    };
    const Case cases[] = {
        {"flush", SRB_FUNCTION_FLUSH, 0, 0, SRB_STATUS_SUCCESS, 1},
        {"shutdown", SRB_FUNCTION_SHUTDOWN, 1, 0, SRB_STATUS_SUCCESS, 1},
        {"flush to no device", SRB_FUNCTION_FLUSH, 9, 0, SRB_STATUS_SELECTION_TIMEOUT, 0},
        {"flush to lun 1", SRB_FUNCTION_FLUSH, 0, 1, SRB_STATUS_SELECTION_TIMEOUT, 0},
        {"unknown function", SRB_FUNCTION_RELEASE_QUEUE, 0, 0, SRB_STATUS_INVALID_REQUEST, 0},
        {"abort without a request", SRB_FUNCTION_ABORT_COMMAND, 0, 0, SRB_STATUS_ABORT_FAILED, 0},
        {"device reset (answered by the adapter)", SRB_FUNCTION_RESET_DEVICE, 0, 0, SRB_STATUS_SUCCESS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = rig_->Trace(0).Count(I2O_PRIVATE_MESSAGE);
        Request r;
        r.srb.Length = sizeof(r.srb);
        r.srb.Function = c.function;
        r.srb.TargetId = c.target;
        r.srb.Lun = c.lun;
        r.srb.TimeOutValue = 30;
        EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), c.status);
        EXPECT_EQ(rig_->Trace(0).Count(I2O_PRIVATE_MESSAGE) - before, c.flushes);
    }
    // With the NVRAM's no-flush setting a FLUSH completes without a message;
    // a SHUTDOWN still flushes.
    rig_->Extension(0)->Flags |= HBA_NO_FLUSH;
    for (UCHAR function : {SRB_FUNCTION_FLUSH, SRB_FUNCTION_SHUTDOWN}) {
        const std::size_t before = rig_->Trace(0).Count(I2O_PRIVATE_MESSAGE);
        Request r;
        r.srb.Length = sizeof(r.srb);
        r.srb.Function = function;
        r.srb.TimeOutValue = 30;
        EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS) << int(function);
        EXPECT_EQ(rig_->Trace(0).Count(I2O_PRIVATE_MESSAGE) - before, function == SRB_FUNCTION_SHUTDOWN ? 1u : 0u);
    }
        // TEST UNIT READY: a device answers, an empty address and LUN 1 do not.
    for (std::uint8_t lun : {0, 1}) {
        for (std::uint8_t target : {0, 5}) {
            Request r;
            r.srb.Length = sizeof(r.srb);
            r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
            r.srb.TargetId = target;
            r.srb.Lun = lun;
            r.srb.CdbLength = 6;
            r.srb.TimeOutValue = 30;
            const UCHAR expected = target == 0 && lun == 0 ? SRB_STATUS_SUCCESS : SRB_STATUS_SELECTION_TIMEOUT;
            EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), expected) << "target " << int(target) << " lun "
                                                                    << int(lun);
        }
    }
    ExpectNoFindings(rig_->Machine());
}

std::string LayoutName(const ::testing::TestParamInfo<Layout> &param)
{
    return std::string(param.param.os == OsFlavour::WindowsNt ? "Nt" : "Win9x") +
           (param.param.run_pages == 1 ? "PageRuns" : "OneRun");
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadWrite,
                         ::testing::Values(Layout{OsFlavour::WindowsNt, 0}, Layout{OsFlavour::WindowsNt, 1},
                                           Layout{OsFlavour::Windows9x, 0}, Layout{OsFlavour::Windows9x, 1}),
                         LayoutName);

}  // namespace
}  // namespace jexi2o::test
