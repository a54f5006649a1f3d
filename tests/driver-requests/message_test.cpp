// What the adapter receives: the SCSI execute message StartIo builds for
// each kind of request, captured from the request's context right after
// StartIo posted it; and the interrupt routine's limit of 25 replies per
// call. A test entry point registers the driver's callbacks with a StartIo
// that wraps the driver's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "jexi2o/recovery/recovery.h"
#include "tests/driver-requests/requests_rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

// The message of the last SCSI execute request StartIo posted.
struct Captured {
    bool posted = false;
    UCHAR message[JEX_MESSAGE_BYTES];
    ULONG context_flags = 0;
};
Captured captured;
// Code a case runs inside StartIo for a request with the vendor opcode 0xEE.
std::function<void(HBA_EXTENSION *)> hook;

BOOLEAN CapturingStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI && srb->Cdb[0] == 0xEE && hook) {
        hook(static_cast<HBA_EXTENSION *>(extension));
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, extension, srb);
        ScsiPortNotification(NextRequest, extension);
        return TRUE;
    }
    captured.posted = false;
    const BOOLEAN result = JexI2oStartIo(extension, srb);
    const REQUEST_CONTEXT *context = static_cast<const REQUEST_CONTEXT *>(srb->SrbExtension);
    if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI && (context->ContextFlags & CTX_ACTIVE) != 0) {
        captured.posted = true;
        std::memcpy(captured.message, context->Message, sizeof captured.message);
        captured.context_flags = context->ContextFlags;
    }
    return result;
}

ULONG CapturingEntry(PVOID argument1, PVOID argument2)
{
    if (JexI2oIsThisWin95(argument2)) {
        GlobalWindows95 = 1;
        GlobalFlushAfterCommand = 0;
    }
    char vendor[4] = {'1', '0', '4', '4'};
    char device[4] = {'A', '5', '0', '1'};
    HW_INITIALIZATION_DATA init{};
    init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_NT4;
    init.AdapterInterfaceType = PCIBus;
    init.HwInitialize = JexI2oInitialize;
    init.HwStartIo = CapturingStartIo;
    init.HwInterrupt = JexI2oInterrupt;
    init.HwFindAdapter = JexI2oFindAdapter;
    init.HwResetBus = JexI2oResetBus;
    init.HwAdapterState = JexI2oAdapterState;
    init.DeviceExtensionSize = sizeof(HBA_EXTENSION);
    init.SpecificLuExtensionSize = sizeof(DEVICE_RECORD);
    init.SrbExtensionSize = sizeof(REQUEST_CONTEXT);
    init.NumberOfAccessRanges = 1;
    init.MapBuffers = TRUE;
    init.NeedPhysicalAddresses = TRUE;
    init.AutoRequestSense = TRUE;
    init.MultipleRequestPerLu = TRUE;
    init.VendorIdLength = 4;
    init.VendorId = vendor;
    init.DeviceIdLength = 4;
    init.DeviceId = device;
    return ScsiPortInitialize(argument1, argument2, &init, nullptr);
}

class Messages : public ::testing::TestWithParam<OsFlavour> {
protected:
    void SetUp() override
    {
        rig_ = std::make_unique<DriverRig>(GetParam());
        rig_->config.memory.run_pages = 1;
        rig_->Add(AdapterWithDisks(rig_->Dir(), "a", 1, 1));
        ASSERT_EQ(rig_->Load(CapturingEntry), STATUS_SUCCESS);
        buffer_ = static_cast<std::uint8_t *>(std::aligned_alloc(4096, 3 * 4096));
    }
    void TearDown() override
    {
        hook = nullptr;
        std::free(buffer_);
    }
    // Runs `hook` inside StartIo.
    void RunHook()
    {
        Request r;
        r.srb.Length = sizeof(r.srb);
        r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        r.srb.CdbLength = 6;
        r.srb.Cdb[0] = 0xEE;
        r.srb.TimeOutValue = 30;
        EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
    }
    std::unique_ptr<DriverRig> rig_;
    std::uint8_t *buffer_ = nullptr;
};

TEST_P(Messages, EachRequestGetsItsFlagsDirectionAndList)
{
    HBA_EXTENSION *hba = rig_->Extension(0);
    const ULONG tid = JexI2oGetDevFromTable(hba, 0, 0, 0)->Tid;
    const bool flush_marked = GetParam() == OsFlavour::WindowsNt;
    struct Case {
        const char *name;
        UCHAR opcode;
        UCHAR cdb_length;
        ULONG srb_flags;
        ULONG length;
        bool no_fua;
        USHORT scb_flags;
        UCHAR cdb1;
        ULONG size_words;
        ULONG context_flags;
    };
    const ULONG both = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    const Case cases[] = {
        {"READ(10) gets FUA", 0x28, 10, SRB_FLAGS_DATA_IN, 512, false, 0x60A0, 0x08, 14, 0},
        {"WRITE(10) with cache enabled", 0x2A, 10, SRB_FLAGS_DATA_OUT | SRB_FLAGS_ADAPTER_CACHE_ENABLE, 512, false,
         0xA0A0, 0x00, 14, flush_marked ? CTX_FLUSH_AFTER : 0u},
        {"WRITE(10) gets FUA", 0x2A, 10, SRB_FLAGS_DATA_OUT, 512, false, 0xA0A0, 0x08, 14,
         flush_marked ? CTX_FLUSH_AFTER : 0u},
        {"READ(10) without FUA by NVRAM", 0x28, 10, SRB_FLAGS_DATA_IN, 512, true, 0x60A0, 0x00, 14, 0},
        {"READ(6) never FUA", 0x08, 6, SRB_FLAGS_DATA_IN, 512, false, 0x60A0, 0x00, 14, 0},
        {"no autosense, no disconnect", 0x28, 10,
         SRB_FLAGS_DATA_IN | SRB_FLAGS_DISABLE_AUTOSENSE | SRB_FLAGS_DISABLE_DISCONNECT, 512, false, 0x4080, 0x08,
         14, 0},
        {"MODE SELECT(10) both ways", 0x55, 10, both, 512, false, 0xA0A0, 0x00, 14, 0},
        {"REQUEST SENSE both ways", 0x03, 6, both, 18, false, 0x60A0, 0x00, 14, 0},
        {"0x88 both ways", 0x88, 16, both, 512, false, 0x20A0, 0x00, 14, 0},
        {"READ(12) both ways", 0xA8, 12, both, 512, false, 0x60A0, 0x00, 14, 0},
        {"no data", 0x00, 6, SRB_FLAGS_DATA_IN, 0, false, 0x20A0, 0x00, 12, 0},
        {"three physical runs", 0x28, 10, SRB_FLAGS_DATA_IN, 3 * 4096, false, 0x60A0, 0x08, 18, 0},
        {"INQUIRY marks the report", 0x12, 6, SRB_FLAGS_DATA_IN, 36, false, 0x60A0, 0x00, 14,
         CTX_CONTROL_OPTIONS | CTX_MARK_REPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hba->Flags = c.no_fua ? hba->Flags | HBA_NO_FUA : hba->Flags & ~HBA_NO_FUA;
        Request r;
        r.srb.Length = sizeof(r.srb);
        r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        r.srb.CdbLength = c.cdb_length;
        r.srb.Cdb[0] = c.opcode;
        r.srb.Cdb[1] = 0x00;
        r.srb.Cdb[8] = c.length >= 512 ? static_cast<UCHAR>(c.length / 512) : 0;
        r.srb.Cdb[4] = c.length < 512 ? static_cast<UCHAR>(c.length) : 0;
        r.srb.Cdb[9] = 0x5C;
        r.srb.SrbFlags = c.srb_flags;
        r.srb.DataBuffer = c.length != 0 ? buffer_ : nullptr;
        r.srb.DataTransferLength = c.length;
        r.srb.SenseInfoBuffer = r.sense.data();
        r.srb.SenseInfoBufferLength = 18;
        r.srb.TimeOutValue = 30;
        std::memset(buffer_, 0, 3 * 4096);
        rig_->Machine().Execute(0, &r.srb);
        ASSERT_TRUE(captured.posted);
        const UCHAR *m = captured.message;
        EXPECT_EQ(JexI2oGetWord(m, 0), (c.size_words << 16) | 0xC1);
        EXPECT_EQ(JexI2oGetWord(m, 1), 0xFF001000 | tid);
        EXPECT_EQ(JexI2oGetWord(m, 2), 0u);
        EXPECT_NE(JexI2oGetWord(m, 3), 0u);
        EXPECT_EQ(JexI2oGetWord(m, 4), 0x001B0081u);
        EXPECT_EQ(JexI2oGetWord(m, 5), tid);
        EXPECT_EQ(m[24], c.cdb_length);
        EXPECT_EQ(JexI2oGetUshort(m + 26), c.scb_flags);
        EXPECT_EQ(m[28], c.opcode);
        EXPECT_EQ(m[29], c.cdb1);
        EXPECT_EQ(r.srb.Cdb[1], 0x00) << "the request's own CDB changed";
        if (c.cdb_length >= 10) {
            EXPECT_EQ(m[28 + 9], 0x5C);
        }
        EXPECT_EQ(JexI2oGetUlong(m + 44), c.length);
        EXPECT_EQ(captured.context_flags & ~CTX_ACTIVE, c.context_flags);
        // The list: one element per page here, the last flagged 0xD0.
        const ULONG elements = (c.size_words - 12) / 2;
        ULONG covered = 0;
        for (ULONG e = 0; e < elements; ++e) {
            const ULONG head = JexI2oGetUlong(m + 48 + 8 * e);
            EXPECT_EQ(head >> 24, e + 1 == elements ? 0xD0u : 0x10u) << "element " << e;
            covered += head & 0xFFFFFF;
        }
        EXPECT_EQ(covered, c.length);
    }
    ExpectNoFindings(rig_->Machine());
}

ULONG CountingPost(HBA_EXTENSION *, REQUEST_CONTEXT *context)
{
    context->ScanPhase += 1;
    return 0;
}

TEST_P(Messages, OneInterruptCallTakesAtMost25Replies)
{
    std::vector<REQUEST_CONTEXT> contexts(30);
    ASSERT_NE(rig_->Machine().PublishAddress(contexts.data(), contexts.size() * sizeof(REQUEST_CONTEXT)), 0u);
    std::vector<BOOLEAN> results;
    hook = [&](HBA_EXTENSION *hba) {
        for (REQUEST_CONTEXT &context : contexts) {
            context = {};
            ASSERT_EQ(JexI2oAllocMsg(hba, &context), 0u);
            context.PostRoutine = CountingPost;
            JexI2oScanBus(hba, &context, 0, 0);
        }
        EXPECT_EQ(hba->ActiveCount, 30u);
        for (int i = 0; i < 10; ++i) {
            ScsiPortStallExecution(10000);
        }
        results.push_back(JexI2oInterrupt(hba));
        EXPECT_EQ(hba->ActiveCount, 5u);
        results.push_back(JexI2oInterrupt(hba));
        results.push_back(JexI2oInterrupt(hba));
        EXPECT_EQ(hba->ActiveCount, 0u);
    };
    RunHook();
    EXPECT_EQ(results, (std::vector<BOOLEAN>{TRUE, TRUE, FALSE}));
    for (const REQUEST_CONTEXT &context : contexts) {
        EXPECT_EQ(context.ScanPhase, 1u);
    }
    ExpectNoFindings(rig_->Machine());
}

TEST_P(Messages, AStatusWithoutAReplyIsLogged)
{
    BOOLEAN result = TRUE;
    hook = [&](HBA_EXTENSION *hba) {
        adapter::FaultConfig fault;
        fault.kind = adapter::FaultConfig::Kind::SpuriousStatus;
        rig_->Model(0).InjectFault(fault);
        result = JexI2oInterrupt(hba);
    };
    RunHook();
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(rig_->LoggedValues(), std::vector<std::uint32_t>{0x700});
    ExpectNoFindings(rig_->Machine());
}

INSTANTIATE_TEST_SUITE_P(Flavours, Messages, kFlavours, FlavourName);

}  // namespace
}  // namespace jexi2o::test
