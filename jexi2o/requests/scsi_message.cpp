// The two messages that carry SCSI commands to a device: the SCSI execute
// message (the request's own command, with the scatter/gather list of its
// data buffer) and the cache flush (SYNCHRONIZE CACHE). Both are I2O
// private messages (function 0xFF) the firmware knows by XFunctionCode 0x81
// and OrganizationID 0x1B. Called with the adapter serialised, after the
// caller took an inbound frame for the context.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {

constexpr USHORT kFromDevice = 0x4000;
constexpr USHORT kToDevice = 0x8000;

constexpr USHORT kScbSimpleQueueTag = 0x0080;
constexpr USHORT kScbSenseInReply = 0x0020;
constexpr USHORT kScbDisconnect = 0x2000;

constexpr ULONG kExecuteWords = 12;     // header, private fields, CDB, ByteCount
constexpr ULONG kSglByteOffset = 48;
constexpr UCHAR kVersionWithSgl = 0xC1;  // version 1, list at word 12 (also when it has none)
constexpr UCHAR kVersionNoSgl = 0x01;
constexpr USHORT kXFunctionScsiExecute = 0x81;
constexpr USHORT kOrganizationId = 0x1B;

constexpr UCHAR kInquiry = 0x12;
constexpr UCHAR kRead10 = 0x28;
constexpr UCHAR kWrite10 = 0x2A;
constexpr UCHAR kSynchronizeCache = 0x35;
constexpr UCHAR kFuaBit = 0x08;

// Builds a direction table at compile time from its lists of opcodes.
template <ULONG N>
struct DirectionTable {
    USHORT entries[N];
};

template <ULONG N, ULONG In, ULONG Out>
constexpr DirectionTable<N> MakeTable(UCHAR base, const UCHAR (&in)[In], const UCHAR (&out)[Out])
{
    DirectionTable<N> table{};
    for (UCHAR opcode : in) {
        table.entries[opcode - base] = kFromDevice;
    }
    for (UCHAR opcode : out) {
        table.entries[opcode - base] = kToDevice;
    }
    return table;
}

constexpr UCHAR kTableAIn[] = {0x02, 0x03, 0x05, 0x08, 0x0D, 0x0F, 0x12, 0x14, 0x1A, 0x1C, 0x25, 0x28,
                               0x29, 0x2D, 0x34, 0x37, 0x3C, 0x3E, 0x42, 0x43, 0x44, 0x4D, 0x5A};
constexpr UCHAR kTableAOut[] = {0x04, 0x07, 0x0A, 0x15, 0x16, 0x18, 0x1D, 0x24, 0x2A, 0x2E, 0x30,
                                0x31, 0x32, 0x38, 0x39, 0x3A, 0x3B, 0x3D, 0x3F, 0x41, 0x4C, 0x55};
constexpr UCHAR kTableBIn[] = {0xA8, 0xB5, 0xB7, 0xB8};
constexpr UCHAR kTableBOut[] = {0xAA, 0xAE, 0xB0, 0xB1, 0xB2, 0xB6};

// Opcodes 0x00-0x5F, and 0xA0-0xB9 (0xB9 is never looked up).
constexpr DirectionTable<96> GlobalScsiCmdToInOutTableA = MakeTable<96>(0x00, kTableAIn, kTableAOut);
constexpr DirectionTable<26> GlobalScsiCmdToInOutTableB = MakeTable<26>(0xA0, kTableBIn, kTableBOut);

// Words 0-5 of both messages: header, private-message fields and the TID.
void PutPrivateHeader(REQUEST_CONTEXT *Context, UCHAR VersionOffset, ULONG SizeWords, ULONG Tid)
{
    UCHAR *m = Context->Message;
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(VersionOffset, SizeWords));
    JexI2oPutWord(m, 1, JexI2oHeaderWord1(I2O_PRIVATE_MESSAGE, 1, Tid));
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    JexI2oPutUshort(m + 16, kXFunctionScsiExecute);
    JexI2oPutUshort(m + 18, kOrganizationId);
    JexI2oPutUshort(m + 20, static_cast<USHORT>(Tid & 0xFFF));
    JexI2oPutUshort(m + 22, 0);
}

}  // namespace

USHORT JexI2oOpcodeDirection(UCHAR Opcode)
{
    if (Opcode < 0x60) {
        return GlobalScsiCmdToInOutTableA.entries[Opcode];
    }
    if (Opcode >= 0xA0 && Opcode <= 0xB8) {
        return GlobalScsiCmdToInOutTableB.entries[Opcode - 0xA0];
    }
    return 0;
}

// Walks the buffer's physical runs the way JexI2oBuildSGList does, without
// writing anything, and stops once the count passes Limit. A buffer that
// touches no more pages than Limit cannot need more elements, so it is not
// walked.
ULONG JexI2oCountSGElements(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb, PVOID Buffer, ULONG Length,
                            ULONG Limit)
{
    const ULONG page_offset = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Buffer) & 0xFFF);
    const ULONG pages = static_cast<ULONG>((static_cast<ULONGLONG>(page_offset) + Length + 0xFFF) / 0x1000);
    if (pages <= Limit) {
        return pages == 0 ? 1 : pages;
    }
    PUCHAR address = static_cast<PUCHAR>(Buffer);
    ULONG remaining = Length;
    ULONG count = 0;
    while (remaining != 0 && count <= Limit) {
        ULONG run = 0;
        ScsiPortGetPhysicalAddress(Adapter, Srb, address, &run);
        ULONG piece = run == 0 || run > remaining ? remaining : run;
        if (piece > SG_COUNT_MASK) {
            piece = SG_COUNT_MASK & ~0xFFFu;
        }
        address += piece;
        remaining -= piece;
        count += 1;
    }
    return count;
}

ULONG JexI2oProcessMSG(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    PSCSI_REQUEST_BLOCK srb = Context->Srb;
    UCHAR *m = Context->Message;
    const ULONG tid = Context->Device->Tid;
    const UCHAR opcode = srb->Cdb[0];

    USHORT scb_flags = kScbSimpleQueueTag;
    if ((srb->SrbFlags & SRB_FLAGS_DISABLE_AUTOSENSE) == 0) {
        scb_flags |= kScbSenseInReply;
    }
    if ((srb->SrbFlags & SRB_FLAGS_DISABLE_DISCONNECT) == 0) {
        scb_flags |= kScbDisconnect;
    }
    // The message has room for 16 CDB bytes; the length field says what the
    // request gave, and the firmware refuses a length above 16.
    const ULONG cdb_copy = srb->CdbLength < 16 ? srb->CdbLength : 16;
    JexI2oZeroBuffer(m + 24, 24);
    m[24] = srb->CdbLength;
    ScsiPortMoveMemory(m + 28, srb->Cdb, cdb_copy);
    JexI2oPutUlong(m + 44, srb->DataTransferLength);

    ULONG elements = 0;
    if (srb->DataTransferLength != 0) {
        const ULONG direction = srb->SrbFlags & SRB_FLAGS_UNSPECIFIED_DIRECTION;
        if (direction == SRB_FLAGS_UNSPECIFIED_DIRECTION) {
            scb_flags |= JexI2oOpcodeDirection(opcode);
        } else if (direction == SRB_FLAGS_DATA_IN) {
            scb_flags |= kFromDevice;
        } else if (direction == SRB_FLAGS_DATA_OUT) {
            scb_flags |= kToDevice;
            if (GlobalFlushAfterCommand) {
                // Marked only: a write does not carry CTX_CONTROL_OPTIONS, so
                // no flush follows it. A write that must reach the medium
                // carries FUA (below) or is followed by the system's own
                // FLUSH request.
                Context->ContextFlags |= CTX_FLUSH_AFTER;
            }
        }
        elements = JexI2oBuildSGList(Adapter, srb, srb->DataBuffer, srb->DataTransferLength, m + kSglByteOffset);
        if (elements == 0) {
            // Part of the buffer has no physical address: the request fails
            // here and its frame goes back unused.
            JexI2oReturnFrame(Adapter, Context);
            srb->SrbStatus = SRB_STATUS_ERROR;
            JexI2oStartIoComplete(Adapter, srb);
            return 0;
        }
        if ((srb->SrbFlags & SRB_FLAGS_ADAPTER_CACHE_ENABLE) == 0 && (Adapter->Flags & HBA_NO_FUA) == 0 &&
            (opcode == kRead10 || opcode == kWrite10)) {
            m[28 + 1] |= kFuaBit;
        }
        if (opcode == kInquiry) {
            Context->ContextFlags |= CTX_CONTROL_OPTIONS | CTX_MARK_REPORTED;
        }
    }
    JexI2oPutUshort(m + 26, scb_flags);
    PutPrivateHeader(Context, kVersionWithSgl, kExecuteWords + 2 * elements, tid);

    Context->PostRoutine = JexI2oOsRequestPost;
    JexI2oSendMessage(Adapter, Context);
    ScsiPortNotification(NextLuRequest, Adapter, srb->PathId, srb->TargetId, srb->Lun);
    return 0;
}

ULONG JexI2oFlushCache(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    UCHAR *m = Context->Message;
    JexI2oZeroBuffer(m, kExecuteWords * 4);
    PutPrivateHeader(Context, kVersionNoSgl, kExecuteWords, Context->Device->Tid);
    m[24] = 6;  // the length field says 6 although SYNCHRONIZE CACHE is a ten-byte command
    const PSCSI_REQUEST_BLOCK srb = Context->Srb;
    const bool autosense = srb == nullptr || (srb->SrbFlags & SRB_FLAGS_DISABLE_AUTOSENSE) == 0;
    JexI2oPutUshort(m + 26, autosense ? 0x20A0 : 0x2080);
    m[28] = kSynchronizeCache;
    JexI2oSendMessage(Adapter, Context);
    return 0;
}
