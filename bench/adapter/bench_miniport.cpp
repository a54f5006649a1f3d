// The benchmark miniport. Bring-up (HwInitialize) follows the order the
// IOP needs: reset, status until RESET, outbound initialisation with reply
// frames lent from the uncached extension, system table, enable, and the
// reply interrupt unmasked. Requests: HwStartIo takes an inbound frame,
// writes the message with a scatter/gather list built from the request's
// physical runs and the SRB's 32-bit word as the transaction context, and
// posts it; HwInterrupt takes every reply, completes its SRB and gives the
// frame back. Callbacks are serialised by the port driver, so the extension
// needs no lock.
#include "bench/adapter/bench_miniport.h"

#include <cstring>

namespace adapter::bench {

namespace {

constexpr ULONG kRegStatus = 0x30, kRegMask = 0x34, kRegInbound = 0x40, kRegOutbound = 0x44;
constexpr ULONG kEmpty = 0xFFFFFFFF;
constexpr ULONG kReplyInterrupt = 0x08;
constexpr ULONG kReplyFrameBytes = 68;
constexpr ULONG kReplyFrames = 64;
constexpr ULONG kMaxElements = 16;  // scatter/gather elements per message

// The uncached extension: reply frames, then the bring-up's scratch.
struct Uncached {
    UCHAR replies[kReplyFrames][kReplyFrameBytes];
    UCHAR status_block[88];
    ULONG reset_status;
    ULONG outbound_status;
    UCHAR system_table[528];
};

struct Extension {
    PUCHAR base;  // the mapped window
    Uncached *uncached;
    ULONG uncached_phys;
};

ULONG Reg(Extension *ext, ULONG offset)
{
    return ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(ext->base + offset));
}

void SetReg(Extension *ext, ULONG offset, ULONG value)
{
    ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(ext->base + offset), value);
}

ULONG Phys(Extension *ext, const void *in_uncached)
{
    return ext->uncached_phys + static_cast<ULONG>(static_cast<const UCHAR *>(in_uncached) -
                                                   reinterpret_cast<UCHAR *>(ext->uncached));
}

// Takes a frame (waiting up to a second for one), writes `count` words and
// posts it; false when no frame came.
bool Post(Extension *ext, const ULONG *words, ULONG count)
{
    ULONG mfa = kEmpty;
    for (int i = 0; i < 100000 && (mfa = Reg(ext, kRegInbound)) == kEmpty; ++i)
        ScsiPortStallExecution(10);
    if (mfa == kEmpty)
        return false;
    ScsiPortWriteRegisterBufferUlong(reinterpret_cast<PULONG>(ext->base + mfa),
                                     const_cast<PULONG>(words), count);
    SetReg(ext, kRegInbound, mfa);
    return true;
}

// Waits (up to a second) until *word differs from `pending`; true when it did.
bool Await(volatile const ULONG *word, ULONG pending)
{
    for (int i = 0; i < 100000; ++i) {
        if (*word != pending)
            return true;
        ScsiPortStallExecution(10);
    }
    return false;
}

// Waits for the reply of a bring-up message; true when it reports success.
bool AwaitReply(Extension *ext)
{
    for (int i = 0; i < 100000; ++i) {
        ULONG mfa = Reg(ext, kRegOutbound);
        if (mfa != kEmpty) {
            auto *reply = static_cast<PUCHAR>(
                ScsiPortGetVirtualAddress(ext, ScsiPortConvertUlongToPhysicalAddress(mfa)));
            ULONG status;
            std::memcpy(&status, reply + 16, 4);
            SetReg(ext, kRegOutbound, mfa);
            return reply != nullptr && (status >> 24) == 0;
        }
        ScsiPortStallExecution(10);
    }
    return false;
}

BOOLEAN BringUp(Extension *ext)
{
    Uncached *u = ext->uncached;
    u->reset_status = 0;
    const ULONG reset[] = {0x00080001, 0xBD001000, 0, 0, 0, 0, Phys(ext, &u->reset_status), 0};
    if (!Post(ext, reset, 8) || !Await(&u->reset_status, 0) || (u->reset_status & 0xFF) != 0x01)
        return FALSE;
    for (int tries = 0;; ++tries) {
        std::memset(u->status_block, 0, sizeof u->status_block);
        const ULONG status[] = {0x00090001, 0xA0001000, 0, 0, 0, 0, Phys(ext, u->status_block),
                                0, 88};
        if (!Post(ext, status, 9))
            return FALSE;
        for (int i = 0; i < 100000 && u->status_block[87] == 0; ++i)
            ScsiPortStallExecution(10);
        if (u->status_block[10] == 0x02)  // IOP state RESET
            break;
        if (tries > 100)
            return FALSE;
        ScsiPortStallExecution(1000);
    }
    u->outbound_status = 0;
    const ULONG outbound[] = {0x00080061, 0xA1001000, 0,          0,
                              4096,       0x00040000, 0xD0000004, Phys(ext, &u->outbound_status)};
    if (!Post(ext, outbound, 8))
        return FALSE;
    for (int i = 0; i < 100000 && (u->outbound_status == 0 || u->outbound_status == 1); ++i)
        ScsiPortStallExecution(10);
    if (u->outbound_status != 4)
        return FALSE;
    for (ULONG i = 0; i < kReplyFrames; ++i)
        SetReg(ext, kRegOutbound, Phys(ext, u->replies[i]));
    std::memset(u->system_table, 0, sizeof u->system_table);
    const ULONG systab[] = {0x000C0000, 0xA3001000, 0,          1, 0, 0, 0x10000000 | 528,
                            Phys(ext, u->system_table), 0x10000000, 0, 0xD0000000, 0};
    if (!Post(ext, systab, 12) || !AwaitReply(ext))
        return FALSE;
    const ULONG enable[] = {0x00040001, 0xD1001000, 0, 2};
    if (!Post(ext, enable, 4) || !AwaitReply(ext))
        return FALSE;
    SetReg(ext, kRegMask, Reg(ext, kRegMask) & ~kReplyInterrupt);
    return TRUE;
}

ULONG FindAdapter(PVOID extension, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config,
                  PBOOLEAN again)
{
    auto *ext = static_cast<Extension *>(extension);
    *again = FALSE;
    ACCESS_RANGE &range = (*config->AccessRanges)[0];
    ext->base = static_cast<PUCHAR>(
        ScsiPortGetDeviceBase(ext, config->AdapterInterfaceType, config->SystemIoBusNumber,
                              range.RangeStart, range.RangeLength, FALSE));
    ext->uncached =
        static_cast<Uncached *>(ScsiPortGetUncachedExtension(ext, config, sizeof(Uncached)));
    if (ext->base == nullptr || ext->uncached == nullptr)
        return SP_RETURN_ERROR;
    ULONG run = 0;
    SCSI_PHYSICAL_ADDRESS phys = ScsiPortGetPhysicalAddress(ext, nullptr, ext->uncached, &run);
    if (run < sizeof(Uncached))
        return SP_RETURN_ERROR;  // the frame arithmetic needs one physical run
    ext->uncached_phys = phys.u.LowPart;
    config->NumberOfBuses = 1;
    config->MaximumNumberOfTargets = 1;
    config->ScatterGather = TRUE;
    config->Master = TRUE;
    config->NumberOfPhysicalBreaks = kMaxElements - 1;
    config->MaximumTransferLength = 64 * 1024;
    return SP_RETURN_FOUND;
}

BOOLEAN Initialize(PVOID extension)
{
    return BringUp(static_cast<Extension *>(extension));
}

void Complete(Extension *ext, PSCSI_REQUEST_BLOCK srb, UCHAR status)
{
    srb->SrbStatus = status;
    ScsiPortNotification(RequestComplete, ext, srb);
}

// Writes the execute message for `srb` into words[]; returns its length in
// words, or 0 when its buffer needs more elements than a message holds.
ULONG BuildExecute(Extension *ext, PSCSI_REQUEST_BLOCK srb, ULONG *words)
{
    ULONG direction = (srb->SrbFlags & SRB_FLAGS_DATA_IN)    ? 0x4000
                      : (srb->SrbFlags & SRB_FLAGS_DATA_OUT) ? 0x8000
                                                             : 0;
    std::memset(words, 0, 12 * sizeof(ULONG));
    words[1] = 0xFF001000u | kBenchDiskTid;
    words[3] = ScsiPortPointerToUlong(srb);
    words[4] = 0x001B0081;
    words[5] = kBenchDiskTid;
    words[6] = srb->CdbLength | ((0x20A0 | direction) << 16);
    for (ULONG i = 0; i < srb->CdbLength && i < 16; ++i)
        words[7 + i / 4] |= static_cast<ULONG>(srb->Cdb[i]) << (8 * (i % 4));
    words[11] = srb->DataTransferLength;
    ULONG count = 12;
    auto *at = static_cast<PUCHAR>(srb->DataBuffer);
    for (ULONG left = srb->DataTransferLength; left > 0;) {
        if (count + 2 > 12 + 2 * kMaxElements)
            return 0;
        ULONG run = 0;
        SCSI_PHYSICAL_ADDRESS phys = ScsiPortGetPhysicalAddress(ext, srb, at, &run);
        if (run == 0)
            return 0;
        run = run < left ? run : left;
        left -= run;
        words[count++] = ((left == 0 ? 0xD0u : 0x10u) << 24) | run;
        words[count++] = phys.u.LowPart;
        at += run;
    }
    words[0] = 0x01 | ((count > 12 ? 12u : 0u) << 4) | (count << 16);
    return count;
}

BOOLEAN StartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    auto *ext = static_cast<Extension *>(extension);
    ULONG words[12 + 2 * kMaxElements];
    ULONG count = 0;
    // The unit's address is taken first: a request completed here is
    // poisoned at once and may not be read afterwards.
    const UCHAR path = srb->PathId, target = srb->TargetId, lun = srb->Lun;
    if (srb->Function != SRB_FUNCTION_EXECUTE_SCSI || srb->TargetId != 0 || srb->Lun != 0) {
        Complete(ext, srb, SRB_STATUS_SELECTION_TIMEOUT);
    } else if ((count = BuildExecute(ext, srb, words)) == 0) {
        Complete(ext, srb, SRB_STATUS_INVALID_REQUEST);
    } else {
        ULONG mfa = Reg(ext, kRegInbound);
        if (mfa == kEmpty) {
            Complete(ext, srb, SRB_STATUS_BUSY);  // the port driver sends it again
        } else {
            ScsiPortWriteRegisterBufferUlong(reinterpret_cast<PULONG>(ext->base + mfa), words,
                                             count);
            SetReg(ext, kRegInbound, mfa);
        }
    }
    ScsiPortNotification(NextRequest, ext);
    ScsiPortNotification(NextLuRequest, ext, path, target, lun);
    return TRUE;
}

// Completes the SRB of one reply from what the firmware wrote.
void TakeReply(Extension *ext, const UCHAR *reply)
{
    ULONG w0, w3, w4, w5;
    std::memcpy(&w0, reply, 4);
    std::memcpy(&w3, reply + 12, 4);
    std::memcpy(&w4, reply + 16, 4);
    std::memcpy(&w5, reply + 20, 4);
    auto *srb = static_cast<PSCSI_REQUEST_BLOCK>(ScsiPortUlongToPointer(w3));
    if (srb == nullptr)
        return;  // not a context of ours: nothing to complete
    if ((w0 >> 8) & 0x20) {  // a failed-message reply
        Complete(ext, srb, SRB_STATUS_ERROR);
        return;
    }
    UCHAR scsi = static_cast<UCHAR>(w4);
    UCHAR hba = static_cast<UCHAR>(w4 >> 8);
    srb->ScsiStatus = scsi;
    srb->DataTransferLength = w5 < srb->DataTransferLength ? w5 : srb->DataTransferLength;
    if ((w4 >> 24) == 0 && hba == 0 && scsi == 0) {
        Complete(ext, srb, SRB_STATUS_SUCCESS);
        return;
    }
    UCHAR status = SRB_STATUS_ERROR;
    if (scsi == 0x02 && srb->SenseInfoBuffer != nullptr && srb->SenseInfoBufferLength != 0) {
        ULONG n = srb->SenseInfoBufferLength < 40 ? srb->SenseInfoBufferLength : 40;
        std::memcpy(srb->SenseInfoBuffer, reply + 28, n);
        status |= SRB_STATUS_AUTOSENSE_VALID;
    }
    Complete(ext, srb, status);
}

BOOLEAN Interrupt(PVOID extension)
{
    auto *ext = static_cast<Extension *>(extension);
    if (!(Reg(ext, kRegStatus) & kReplyInterrupt))
        return FALSE;
    for (ULONG mfa; (mfa = Reg(ext, kRegOutbound)) != kEmpty;) {
        ULONG offset = mfa - ext->uncached_phys;
        if (offset < sizeof ext->uncached->replies && offset % kReplyFrameBytes == 0)
            TakeReply(ext, ext->uncached->replies[offset / kReplyFrameBytes]);
        SetReg(ext, kRegOutbound, mfa);
    }
    return TRUE;
}

// No recovery: a benchmark that needs a bus reset has failed already.
BOOLEAN ResetBus(PVOID, ULONG)
{
    return TRUE;
}

}  // namespace

ULONG BenchMiniportDriverEntry(PVOID Argument1, PVOID Argument2)
{
    char vendor[] = "1044";
    char device[] = "A501";
    HW_INITIALIZATION_DATA init{
        .HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_NT4,
        .AdapterInterfaceType = PCIBus,
        .HwInitialize = Initialize,
        .HwStartIo = StartIo,
        .HwInterrupt = Interrupt,
        .HwFindAdapter = FindAdapter,
        .HwResetBus = ResetBus,
        .HwDmaStarted = nullptr,
        .HwAdapterState = nullptr,
        .DeviceExtensionSize = sizeof(Extension),
        .SpecificLuExtensionSize = 0,
        .SrbExtensionSize = 0,
        .NumberOfAccessRanges = 1,
        .Reserved = nullptr,
        .MapBuffers = FALSE,
        .NeedPhysicalAddresses = TRUE,
        .TaggedQueuing = TRUE,
        .AutoRequestSense = TRUE,
        .MultipleRequestPerLu = TRUE,
        .ReceiveEvent = FALSE,
        .VendorIdLength = 4,
        .VendorId = vendor,
        .ReservedUshort = 0,
        .DeviceIdLength = 4,
        .DeviceId = device,
    };
    return ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
}

}  // namespace adapter::bench
