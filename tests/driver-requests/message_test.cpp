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
    // A tunnelled control request comes back as SRB_FUNCTION_IO_CONTROL.
    const bool message_function = srb->Function == SRB_FUNCTION_EXECUTE_SCSI || srb->Function == SRB_FUNCTION_IO_CONTROL;
    if (message_function && (context->ContextFlags & CTX_ACTIVE) != 0) {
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
    return jexi2o::test::RegisterWithStartIo(argument1, argument2, CapturingStartIo);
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
        {"0x0E without the signature is a command", 0x0E, 12, SRB_FLAGS_DATA_IN, 512, false, 0x60A0, 0x00, 14, 0},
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

TEST_P(Messages, APassThroughPieceOverTwoPagesBecomesTwoElements)
{
    const std::uint32_t tid = rig_->Model(0).PortTid(0);
    // Header, a 9-word UtilParamsGet, a 5-word reply buffer, the gap, then a
    // 12-byte operation list and a 6000-byte result that crosses the page
    // boundary at 4096.
    std::uint8_t *b = buffer_;
    std::memset(b, 0, 3 * 4096);
    const std::uint32_t length = 36 + 20 + 28 + 12 + 6000;
    JexI2oPutUlong(b, 28);
    std::memcpy(b + 4, "JEXIOCT", 8);
    JexI2oPutUlong(b + 16, 2);
    JexI2oPutUlong(b + 24, length);
    std::uint8_t *m = b + 28;
    const std::uint32_t words[9] = {0x00090051, 0x06000000 | tid, 7, 8, 0, 0x5000000C, 0, 0xD0001770, 0};
    for (int i = 0; i < 9; ++i) {
        JexI2oPutUlong(m + 4 * i, words[i]);
    }
    JexI2oPutUshort(m + 36 + 2, 5);
    std::uint8_t *ops = m + 36 + 20 + 28;
    JexI2oPutUshort(ops, 1);
    JexI2oPutUshort(ops + 4, 1);
    JexI2oPutUshort(ops + 8, 0xFFFF);
    Request r;
    r.srb.Length = sizeof(r.srb);
    r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    r.srb.TargetId = 9;  // no device: the tunnel does not need one
    r.srb.CdbLength = 12;
    r.srb.Cdb[0] = 0x0E;
    std::memcpy(&r.srb.Cdb[6], "JeXjEx", 6);
    r.srb.SrbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    r.srb.DataBuffer = b;
    r.srb.DataTransferLength = 28 + length;
    r.srb.TimeOutValue = 30;
    EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
    EXPECT_EQ(JexI2oGetUlong(b + 20), 0u);  // ReturnCode
    ASSERT_TRUE(captured.posted);
    const UCHAR *sent = captured.message;
    const std::uint32_t result_start = 28 + 36 + 20 + 28 + 12;
    EXPECT_EQ(JexI2oGetWord(sent, 0), 0x000B0051u);
    EXPECT_EQ(JexI2oGetWord(sent, 1), 0x06001000u | tid);
    EXPECT_EQ(JexI2oGetWord(sent, 5), 0x5000000Cu);
    EXPECT_EQ(JexI2oGetWord(sent, 7), 0x10000000u | (4096 - result_start));
    EXPECT_EQ(JexI2oGetWord(sent, 9), 0xD0000000u | (6000 - (4096 - result_start)));
    // The reply came back with the tool's contexts.
    EXPECT_EQ(JexI2oGetUlong(m + 36 + 8), 7u);
    EXPECT_EQ(JexI2oGetUlong(m + 36 + 12), 8u);
    ExpectNoFindings(rig_->Machine());
}

TEST_P(Messages, ADeviceScanStepsThroughEveryBusAndRefusesASecondStart)
{
    if (GetParam() == OsFlavour::Windows9x) {
        GTEST_SKIP() << "Windows 95/98 holds the triggering request, which only the port driver may own; "
                        "DeviceScan.AddedDeviceIsFoundByTheNextScan... covers that flavour end to end";
    }
    const std::size_t scans = rig_->Trace(0).Count(I2O_HBA_BUS_SCAN);
    const std::size_t lcts = rig_->Trace(0).Count(I2O_EXEC_LCT_NOTIFY);
    std::vector<ULONG> busy_seen;
    hook = [&](HBA_EXTENSION *hba) {
        SCSI_REQUEST_BLOCK inquiry{};
        inquiry.PathId = 0;
        inquiry.Cdb[0] = 0x12;
        ASSERT_TRUE(JexI2oStartDeviceScan(hba, &inquiry));
        EXPECT_EQ(hba->Uncached->InternalBusy, 1u);
        EXPECT_EQ(hba->Uncached->InternalContext.Srb, nullptr);  // not held under NT
        for (ULONG b = 0; b <= hba->HighestBus; ++b) {
            EXPECT_EQ(hba->Ports[b].DeviceFlags & (PORT_SCAN_ACTIVE | PORT_RESCAN_DISARMED),
                      PORT_SCAN_ACTIVE | PORT_RESCAN_DISARMED);
        }
        EXPECT_FALSE(JexI2oStartDeviceScan(hba, &inquiry));
        for (int step = 0; step < 20 && hba->Uncached->InternalBusy != 0; ++step) {
            ScsiPortStallExecution(10000);
            JexI2oInterrupt(hba);
        }
        busy_seen.push_back(hba->Uncached->InternalBusy);
        for (ULONG b = 0; b <= hba->HighestBus; ++b) {
            EXPECT_EQ(hba->Ports[b].DeviceFlags & PORT_SCAN_ACTIVE, 0u);
        }
    };
    RunHook();
    EXPECT_EQ(busy_seen, std::vector<ULONG>{0});
    EXPECT_EQ(rig_->Trace(0).Count(I2O_HBA_BUS_SCAN), scans + rig_->Extension(0)->HighestBus + 1);
    EXPECT_EQ(rig_->Trace(0).Count(I2O_EXEC_LCT_NOTIFY), lcts + 1);
    ExpectNoFindings(rig_->Machine());
}

TEST_P(Messages, ABusResetGoesToThePortUnlessTheInternalContextIsBusy)
{
    const std::size_t resets = rig_->Trace(0).Count(I2O_HBA_BUS_RESET);
    std::vector<BOOLEAN> results;
    hook = [&](HBA_EXTENSION *hba) {
        hba->Uncached->InternalBusy = 1;
        results.push_back(JexI2oResetBus(hba, 0));
        hba->Uncached->InternalBusy = 0;
        const scsiport::Nanoseconds before = rig_->Machine().Now();
        results.push_back(JexI2oResetBus(hba, 0));
        EXPECT_GE(rig_->Machine().Now() - before, 2'000'000'000);
        EXPECT_EQ(hba->Uncached->InternalBusy, 1u);  // until the reply
        results.push_back(JexI2oResetBus(hba, 0));
    };
    RunHook();
    EXPECT_EQ(results, (std::vector<BOOLEAN>{FALSE, TRUE, FALSE}));
    EXPECT_EQ(rig_->Trace(0).Count(I2O_HBA_BUS_RESET), resets + 1);
    // The bus works afterwards, and the reply has freed the internal context.
    std::vector<std::uint8_t> block(512);
    Request r;
    MakeReadWrite(r, false, 0, 0, 0, 1, block.data());
    EXPECT_EQ(rig_->Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
    EXPECT_EQ(rig_->Extension(0)->Uncached->InternalBusy, 0u);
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
