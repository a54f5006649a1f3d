#include "tests/scsiport/test_miniport.h"

#include <cstring>

#include "tests/scsiport/fake_function.h"

namespace scsiport::test {

TestDriver g_test;

void ResetTestDriver()
{
    g_test = TestDriver{};
}

namespace {

struct TestExtension {
    PUCHAR base;
    PVOID uncached;
    ULONG uncached_size;
    ULONG adapter;
};

struct TestContext {
    PSCSI_REQUEST_BLOCK srb;
    ULONG magic;
};

// Counts callbacks running at once: the port driver must never overlap them.
struct Guard {
    explicit Guard(const char *what)
    {
        if (g_test.active++ != 0) {
            ++g_test.overlap_seen;
        }
        g_test.sequence.emplace_back(what);
    }
    ~Guard() { --g_test.active; }
};

PULONG Reg(TestExtension *ext, std::uint32_t offset)
{
    return reinterpret_cast<PULONG>(ext->base + offset);
}

void Complete(TestExtension *ext, PSCSI_REQUEST_BLOCK srb, UCHAR status)
{
    srb->SrbStatus = status;
    ScsiPortNotification(RequestComplete, ext, srb);
    ScsiPortNotification(NextRequest, ext);
}

BOOLEAN TestFindAdapterMap(TestExtension *ext, PPORT_CONFIGURATION_INFORMATION config)
{
    ACCESS_RANGE &range = (*config->AccessRanges)[0];
    if (range.RangeStart.QuadPart == 0) {
        if (g_test.isa_window == 0) {
            return FALSE;
        }
        range.RangeStart = ScsiPortConvertUlongToPhysicalAddress(g_test.isa_window);
        range.RangeLength = kBarSize;
        range.RangeInMemory = TRUE;
        g_test.isa_window = 0;
    }
    if (!ScsiPortValidateRange(ext, config->AdapterInterfaceType, config->SystemIoBusNumber, range.RangeStart,
                               range.RangeLength, FALSE)) {
        return FALSE;
    }
    ext->base = static_cast<PUCHAR>(ScsiPortGetDeviceBase(ext, config->AdapterInterfaceType,
                                                          config->SystemIoBusNumber, range.RangeStart,
                                                          range.RangeLength, FALSE));
    return ext->base != nullptr;
}

ULONG TestFindAdapter(PVOID extension, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    Guard guard("FindAdapter");
    auto *ext = static_cast<TestExtension *>(extension);
    const int call = g_test.find_calls++;
    g_test.find_types.push_back(config->AdapterInterfaceType);
    g_test.find_windows.push_back(static_cast<std::uint64_t>((*config->AccessRanges)[0].RangeStart.QuadPart));
    *again = TRUE;
    if (call == g_test.not_found_call) {
        *again = g_test.again_after_not_found ? TRUE : FALSE;
        return SP_RETURN_NOT_FOUND;
    }
    if (!TestFindAdapterMap(ext, config)) {
        *again = FALSE;
        return SP_RETURN_NOT_FOUND;
    }
    for (ULONG size = g_test.uncached_want; size >= 8192; size -= 2048) {
        ext->uncached = ScsiPortGetUncachedExtension(ext, config, size);
        if (ext->uncached != nullptr) {
            ext->uncached_size = size;
            break;
        }
        g_test.uncached_refused.push_back(size);
    }
    if (ext->uncached == nullptr) {
        ScsiPortLogError(ext, nullptr, 0, 0, 0, SP_INTERNAL_ADAPTER_ERROR, 0x706);
        *again = FALSE;
        return SP_RETURN_NOT_FOUND;
    }
    g_test.uncached_granted.push_back(ext->uncached_size);
    ext->adapter = static_cast<ULONG>(g_test.uncached_granted.size() - 1);
    config->NumberOfBuses = g_test.buses;
    config->MaximumNumberOfTargets = g_test.targets;
    config->InitiatorBusId[0] = 7;
    config->InterruptMode = LevelSensitive;
    config->ScatterGather = TRUE;
    config->Master = TRUE;
    return SP_RETURN_FOUND;
}

void TestTimer(PVOID extension)
{
    Guard guard("Timer");
    if (g_test.clock_of != nullptr) {
        g_test.timer_times.push_back(g_test.clock_of->Now());
    }
    if (g_test.timer_rearm) {
        ScsiPortNotification(RequestTimerCall, extension, TestTimer, g_test.timer_us);
    }
}

BOOLEAN TestInitialize(PVOID extension)
{
    Guard guard("Initialize");
    ++g_test.initialize_calls;
    if (g_test.timer_us != 0) {
        ScsiPortNotification(RequestTimerCall, extension, TestTimer, g_test.timer_us);
    }
    return TRUE;
}

void Post(TestExtension *ext, PSCSI_REQUEST_BLOCK srb)
{
    auto *context = static_cast<TestContext *>(srb->SrbExtension);
    context->srb = srb;
    context->magic = 0x7E57;
    if (g_test.dma && srb->DataTransferLength != 0) {
        std::uint32_t runs = 0;
        auto *at = static_cast<PUCHAR>(srb->DataBuffer);
        ULONG left = srb->DataTransferLength;
        while (left != 0) {
            ULONG run = 0;
            const SCSI_PHYSICAL_ADDRESS phys = ScsiPortGetPhysicalAddress(ext, srb, at, &run);
            if (run == 0) {
                break;
            }
            run = run < left ? run : left;
            ScsiPortWriteRegisterUlong(Reg(ext, kRegDmaAddress), phys.u.LowPart);
            ScsiPortWriteRegisterUlong(Reg(ext, kRegDmaLength), run);
            ScsiPortWriteRegisterUlong(Reg(ext, kRegDmaGo), 1);
            at += run;
            left -= run;
            ++runs;
        }
        g_test.dma_runs.push_back(runs);
    }
    ScsiPortWriteRegisterUlong(Reg(ext, kRegDoorbell), ScsiPortPointerToUlong(context));
    if (g_test.next_lu_after_post) {
        ScsiPortNotification(NextLuRequest, ext, srb->PathId, srb->TargetId, srb->Lun);
    } else {
        ScsiPortNotification(NextRequest, ext);
    }
}

void Inquiry(TestExtension *ext, PSCSI_REQUEST_BLOCK srb)
{
    if (srb->TargetId != 0 || srb->Lun != 0) {
        Complete(ext, srb, SRB_STATUS_SELECTION_TIMEOUT);
        return;
    }
    auto *data = static_cast<PUCHAR>(srb->DataBuffer);
    std::memset(data, 0, srb->DataTransferLength);
    const char id[] = "TESTVENDTEST DISK       0001";
    if (srb->DataTransferLength >= 36) {
        data[2] = 2;
        data[4] = 31;
        std::memcpy(data + 8, id, sizeof id - 1);
    }
    Complete(ext, srb, SRB_STATUS_SUCCESS);
}

void Fault(TestExtension *ext, PSCSI_REQUEST_BLOCK srb)
{
    switch (srb->Cdb[0]) {
    case kOpCompleteTwice:
        srb->SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, ext, srb);
        ScsiPortNotification(RequestComplete, ext, srb);
        ScsiPortNotification(NextRequest, ext);
        break;
    case kOpCompleteUnknown: {
        SCSI_REQUEST_BLOCK stray{};
        stray.SrbStatus = SRB_STATUS_SUCCESS;
        ScsiPortNotification(RequestComplete, ext, &stray);
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        break;
    }
    case kOpTranslateOutside: {
        ULONG run = 0;
        ScsiPortGetPhysicalAddress(ext, srb, srb->SrbExtension, &run);
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        break;
    }
    case kOpTouchSrbAfter:
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        srb->ScsiStatus = 2;
        break;
    case kOpTouchExtensionAfter: {
        // Read before completing: afterwards the SRB's own pointers are poison.
        auto *context = static_cast<TestContext *>(srb->SrbExtension);
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        context->magic = 1;
        break;
    }
    case kOpInvalidStatus:
        Complete(ext, srb, 0x77);
        break;
    case kOpNestedWait: {
        SCSI_REQUEST_BLOCK inner = MakeSrb(kOpReady);
        g_test.machine->Execute(0, &inner);
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        break;
    }
    case kOpBadLuNotification:
        ScsiPortNotification(NextLuRequest, ext, 200, 0, 0);
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        break;
    case kOpBusDataOutside: {
        PUCHAR data = nullptr;
        const ULONG read = ScsiPortGetBusData(ext, PCIConfiguration, 0, 0, &data, 0);
        Complete(ext, srb, read == 0 ? SRB_STATUS_SUCCESS : SRB_STATUS_ERROR);
        break;
    }
    default:
        Complete(ext, srb, SRB_STATUS_INVALID_REQUEST);
        break;
    }
}

PSCSI_REQUEST_BLOCK g_interrupts_srb = nullptr;

void TestInterruptsDisabled(PVOID)
{
    Guard guard("InterruptsDisabled");  // here the HBA's interrupts would be switched on again
}

// The deferred part of an interrupt's work: the request is completed with the
// adapter's interrupts off, then the disable routine switches them on.
void TestInterruptsEnabled(PVOID extension)
{
    Guard guard("InterruptsEnabled");
    Complete(static_cast<TestExtension *>(extension), g_interrupts_srb, SRB_STATUS_SUCCESS);
    ScsiPortNotification(CallDisableInterrupts, extension, TestInterruptsDisabled);
}

BOOLEAN TestStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    Guard guard("StartIo");
    auto *ext = static_cast<TestExtension *>(extension);
    if (srb->Function == SRB_FUNCTION_IO_CONTROL) {
        auto *header = static_cast<PSRB_IO_CONTROL>(srb->DataBuffer);
        if (std::memcmp(header->Signature, "TESTIOCT", 8) != 0) {
            Complete(ext, srb, SRB_STATUS_INVALID_REQUEST);
            return TRUE;
        }
        header->ReturnCode = header->ControlCode + 1;
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        return TRUE;
    }
    if (srb->Function == SRB_FUNCTION_SHUTDOWN) {
        ++g_test.shutdowns;
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        return TRUE;
    }
    if (srb->Function != SRB_FUNCTION_EXECUTE_SCSI) {
        Complete(ext, srb, SRB_STATUS_INVALID_REQUEST);
        return TRUE;
    }
    switch (srb->Cdb[0]) {
    case kOpReady: Complete(ext, srb, SRB_STATUS_SUCCESS); break;
    case kOpInquiry: Inquiry(ext, srb); break;
    case kOpRead:
    case kOpPollInInterrupt: Post(ext, srb); break;
    case kOpBusy:
        ++g_test.busy_seen;
        Complete(ext, srb, g_test.busy_seen <= static_cast<int>(g_test.busy_count) ? SRB_STATUS_BUSY
                                                                                    : SRB_STATUS_SUCCESS);
        break;
    case kOpNever:
        if (srb->DataTransferLength != 0) {
            ULONG run = 0;
            g_test.never_phys.push_back(
                static_cast<std::uint64_t>(ScsiPortGetPhysicalAddress(ext, srb, srb->DataBuffer, &run).QuadPart));
        }
        ScsiPortNotification(NextRequest, ext);
        break;
    case kOpNeverHoldingQueue: break;
    case kOpInterruptsOff:
        g_interrupts_srb = srb;
        ScsiPortNotification(CallEnableInterrupts, ext, TestInterruptsEnabled);
        ScsiPortNotification(NextRequest, ext);  // ready, but held until the disable routine ran
        break;
    case kOpDisableRoutineOnly:
        ScsiPortNotification(CallDisableInterrupts, ext, TestInterruptsDisabled);
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        break;
    default: Fault(ext, srb); break;
    }
    return TRUE;
}

// Work with no request behind it (word 0), polled for as a miniport polls
// its hardware inside a callback.
bool PollInInterrupt(TestExtension *ext)
{
    constexpr std::uint32_t kPollLimit = 1'000'000;
    ScsiPortWriteRegisterUlong(Reg(ext, kRegDoorbell), 0);
    std::uint32_t polls = 0;
    while (polls < kPollLimit && (ScsiPortReadRegisterUlong(Reg(ext, kRegStatus)) & 1) == 0) {
        ScsiPortStallExecution(0);
        ++polls;
    }
    g_test.polls_needed.push_back(polls);
    return polls < kPollLimit && ScsiPortReadRegisterUlong(Reg(ext, kRegCompletion)) == 0;
}

BOOLEAN TestInterrupt(PVOID extension)
{
    Guard guard("Interrupt");
    ++g_test.interrupt_calls;
    g_test.interrupt_threads.push_back(std::this_thread::get_id());
    auto *ext = static_cast<TestExtension *>(extension);
    if (g_test.never_claim_interrupt || (ScsiPortReadRegisterUlong(Reg(ext, kRegStatus)) & 1) == 0) {
        return FALSE;
    }
    for (;;) {
        const ULONG word = ScsiPortReadRegisterUlong(Reg(ext, kRegCompletion));
        if (word == 0xFFFFFFFF) {
            break;
        }
        auto *context = static_cast<TestContext *>(ScsiPortUlongToPointer(word));
        if (context != nullptr && context->magic == 0x7E57 && context->srb->Cdb[0] == kOpPollInInterrupt) {
            Complete(ext, context->srb, PollInInterrupt(ext) ? SRB_STATUS_SUCCESS : SRB_STATUS_ERROR);
        } else if (context != nullptr && context->magic == 0x7E57) {
            Complete(ext, context->srb, SRB_STATUS_SUCCESS);
        }
        if (g_test.one_reply_per_interrupt) {
            break;
        }
    }
    return TRUE;
}

BOOLEAN TestResetBus(PVOID extension, ULONG path)
{
    Guard guard("ResetBus");
    ++g_test.reset_calls;
    g_test.reset_paths.push_back(path);
    if (g_test.reset_completes) {
        ScsiPortCompleteRequest(extension, static_cast<UCHAR>(path), 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
    }
    if (g_test.reset_asks_next) {
        ScsiPortNotification(NextRequest, extension);
    }
    return TRUE;
}

BOOLEAN TestAdapterState(PVOID, PVOID, BOOLEAN)
{
    return TRUE;
}

}  // namespace

HW_INITIALIZATION_DATA TestRegistration(TestIds &ids)
{
    HW_INITIALIZATION_DATA init{};
    init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_NT4;
    init.AdapterInterfaceType = PCIBus;
    init.NumberOfAccessRanges = 1;
    init.VendorIdLength = 4;
    init.VendorId = ids.vendor;
    init.DeviceIdLength = 4;
    init.DeviceId = ids.device;
    return init;
}

ULONG TestDriverEntry(PVOID Argument1, PVOID Argument2)
{
    TestIds ids;
    HW_INITIALIZATION_DATA init = TestRegistration(ids);
    init.HwInitialize = TestInitialize;
    init.HwStartIo = TestStartIo;
    init.HwInterrupt = TestInterrupt;
    init.HwFindAdapter = TestFindAdapter;
    init.HwResetBus = TestResetBus;
    init.HwAdapterState = TestAdapterState;
    init.DeviceExtensionSize = sizeof(TestExtension);
    init.SpecificLuExtensionSize = 24;
    init.SrbExtensionSize = sizeof(TestContext);
    init.MapBuffers = TRUE;
    init.NeedPhysicalAddresses = TRUE;
    init.AutoRequestSense = TRUE;
    init.MultipleRequestPerLu = TRUE;
    const ULONG status = ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
    if (g_test.use_between && g_test.machine->AdapterCount() != 0) {
        auto *ext = static_cast<TestExtension *>(g_test.machine->DeviceExtension(0));
        ULONG run = 0;
        g_test.between_phys = ScsiPortGetPhysicalAddress(ext, nullptr, ext->uncached, &run).u.LowPart;
        g_test.between_status = ScsiPortReadRegisterUlong(Reg(ext, kRegStatus));
    }
    if (g_test.register_isa) {
        init.AdapterInterfaceType = Isa;
        ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
    }
    return status;
}

SCSI_REQUEST_BLOCK MakeSrb(std::uint8_t opcode, ULONG timeout_seconds)
{
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof srb;
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 10;
    srb.Cdb[0] = opcode;
    srb.TimeOutValue = timeout_seconds;
    srb.SrbStatus = 0xEE;  // poison: the port driver must set it
    return srb;
}

}  // namespace scsiport::test
