// The post routine of SCSI requests on its own: a reply filed in a context,
// turned into SRB status, SCSI status, sense data and length. The port
// driver is not involved (its notifications do nothing outside a machine).
#include <gtest/gtest.h>

#include <memory>

#include "tests/driver-requests/requests_rig.h"

namespace jexi2o::test {
namespace {

struct Case {
    const char *name;
    UCHAR msg_flags;
    UCHAR req_status;
    USHORT detail;
    ULONG transfer;
    ULONG requested;
    UCHAR opcode;
    UCHAR sense_length;
    ULONG srb_flags;
    bool has_device;
    ULONG context_flags;
    UCHAR srb_status;
    UCHAR scsi_status;
    ULONG length;
    ULONG sense_copied;
};

TEST(OsRequestPost, RepliesBecomeStatusSenseAndLength)
{
    const Case cases[] = {
        {"success", 0, 0, 0, 4096, 4096, 0x28, 18, 0, true, 0, 0x01, 0, 4096, 0},
        {"short read", 0, 0, 0, 512, 4096, 0x28, 18, 0, true, 0, 0x12, 0, 512, 0},
        {"count above the buffer", 0, 0, 0, 8192, 4096, 0x28, 18, 0, true, 0, 0x12, 0, 4096, 0},
        {"failed message", REPLY_FLAG_FAIL, 0, 0, 0xDEAD, 4096, 0x28, 18, 0, true, CTX_CONTROL_OPTIONS, 0x0A, 0,
         4096, 0},
        {"check condition, 18", 0, 0x06, 0x0402, 4096, 4096, 0x28, 18, 0, true, 0, 0x84, 0x02, 4096, 18},
        {"check condition, 255", 0, 0x06, 0x0402, 4096, 4096, 0x28, 255, 0, true, 0, 0x84, 0x02, 4096, 40},
        {"check condition, no autosense", 0, 0x06, 0x0402, 4096, 4096, 0x28, 18, SRB_FLAGS_DISABLE_AUTOSENSE, true,
         0, 0x04, 0x02, 4096, 0},
        {"command terminated", 0, 0x06, 0x0422, 4096, 4096, 0x28, 18, 0, true, 0, 0x84, 0x22, 4096, 18},
        {"busy status, no sense", 0, 0x06, 0x0408, 4096, 4096, 0x28, 18, 0, true, 0, 0x04, 0x08, 4096, 0},
        {"invalid lun", 0, 0x05, 0x3800, 0, 4096, 0x28, 18, 0, true, 0, 0x20, 0, 0, 0},
        {"bus busy", 0, 0x05, 0x3F00, 0, 4096, 0x28, 18, 0, true, 0, 0x05, 0, 0, 0},
        {"request terminated", 0, 0x05, 0x1800, 0, 4096, 0x28, 18, 0, true, 0, 0x04, 0, 0, 0},
        {"no device: length kept", 0, 0, 0, 512, 4096, 0x28, 18, 0, false, 0, 0x01, 0, 4096, 0},
        {"INQUIRY keeps its length", 0, 0, 0, 36, 255, 0x12, 18, 0, true, CTX_CONTROL_OPTIONS | CTX_MARK_REPORTED,
         0x01, 0, 255, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto hba = std::make_unique<HBA_EXTENSION>();
        auto context = std::make_unique<REQUEST_CONTEXT>();
        DEVICE_RECORD device{};
        std::vector<UCHAR> sense(256, 0xCC);
        SCSI_REQUEST_BLOCK srb{};
        srb.Cdb[0] = c.opcode;
        srb.SrbFlags = c.srb_flags | SRB_FLAGS_DATA_IN;
        srb.DataTransferLength = c.requested;
        srb.SenseInfoBuffer = sense.data();
        srb.SenseInfoBufferLength = c.sense_length;
        context->Srb = &srb;
        context->Device = c.has_device ? &device : nullptr;
        context->ContextFlags = c.context_flags;
        JexI2oPutWord(context->Message, 1, 0xFF001020);
        JexI2oPutUshort(context->Message + 16, 0x81);
        UCHAR *reply = context->Reply;
        reply[1] = c.msg_flags;
        JexI2oPutUshort(reply + 16, c.detail);
        reply[19] = c.req_status;
        JexI2oPutUlong(reply + 20, c.transfer);
        for (ULONG i = 28; i < JEX_REPLY_BYTES; ++i) {
            reply[i] = static_cast<UCHAR>(i);
        }
        EXPECT_EQ(JexI2oOsRequestPost(hba.get(), context.get()), 0u);
        EXPECT_EQ(srb.SrbStatus, c.srb_status);
        EXPECT_EQ(srb.ScsiStatus, c.scsi_status);
        EXPECT_EQ(srb.DataTransferLength, c.length);
        for (ULONG i = 0; i < sense.size(); ++i) {
            ASSERT_EQ(sense[i], i < c.sense_copied ? static_cast<UCHAR>(28 + i) : 0xCC) << "sense byte " << i;
        }
        const bool reported = (c.context_flags & CTX_MARK_REPORTED) != 0 && c.srb_status == SRB_STATUS_SUCCESS;
        EXPECT_EQ((hba->Flags & HBA_DEVICE_REPORTED) != 0, reported);
    }
}

}  // namespace
}  // namespace jexi2o::test
