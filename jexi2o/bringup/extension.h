// The driver's shared records: the per-adapter state HBA_EXTENSION, the
// per-message bookkeeping REQUEST_CONTEXT, the port and device records
// DEVICE_RECORD, the adapter's shared host memory UNCACHED_AREA, their bits,
// and the message-unit constants every part of the driver uses.
//
// These records live in memory the port driver allocates (device extension,
// SRB extension, uncached extension); the driver allocates nothing itself.
// Fields that the adapter reads or writes by DMA (reply frames, scratch) are
// bytes; message images are bytes written word by word, little-endian,
// through the helpers at the end of this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/scsiport/miniport.h"

// --- Limits ------------------------------------------------------------------

inline constexpr ULONG JEX_MAX_ADAPTERS = 16;
inline constexpr ULONG JEX_MAX_BUSES = 8;
inline constexpr ULONG JEX_MAX_TARGETS = 32;
inline constexpr ULONG JEX_MAX_DEVICES = 256;
inline constexpr ULONG JEX_MAX_SG_ELEMENTS = 64;
inline constexpr ULONG JEX_MESSAGE_BYTES = 828;   // 207 words
inline constexpr ULONG JEX_SMALLEST_FRAME_BYTES = 64;  // 16 words
inline constexpr ULONG JEX_REPLY_BYTES = 68;
inline constexpr ULONG JEX_REPLY_FRAMES = 64;
inline constexpr ULONG JEX_STATUS_BLOCK_BYTES = 88;
inline constexpr ULONG JEX_SYSTAB_BYTES = 528;    // 16-byte header, 16 entries of 32
inline constexpr ULONG JEX_SYSTAB_HEADER_BYTES = 16;
inline constexpr ULONG JEX_SYSTAB_ENTRY_BYTES = 32;
inline constexpr ULONG JEX_SCRATCH_MAX = 32768;
inline constexpr ULONG JEX_SCRATCH_MIN = 8192;
inline constexpr ULONG JEX_SCRATCH_STEP = 2048;
inline constexpr ULONG JEX_PARAM_AREA_BYTES = 1024;  // last bytes of Scratch
inline constexpr ULONG JEX_WINDOW_MAX = 0x400000;    // 4 MB of memory window used

// --- Message unit ------------------------------------------------------------

inline constexpr ULONG JEX_REG_INTERRUPT_STATUS = 0x30;
inline constexpr ULONG JEX_REG_INTERRUPT_MASK = 0x34;
inline constexpr ULONG JEX_REG_INBOUND_QUEUE = 0x40;
inline constexpr ULONG JEX_REG_OUTBOUND_QUEUE = 0x44;
inline constexpr ULONG JEX_INTERRUPT_REPLY = 0x8;   // status: replies wait; mask: reply interrupt masked
inline constexpr ULONG JEX_EMPTY_QUEUE = 0xFFFFFFFF;

// Function codes.
inline constexpr UCHAR I2O_UTIL_NOP = 0x00;
inline constexpr UCHAR I2O_UTIL_PARAMS_GET = 0x06;
inline constexpr UCHAR I2O_SCSI_DEVICE_RESET = 0x27;
inline constexpr UCHAR I2O_SCSI_SCB_ABORT = 0x83;
inline constexpr UCHAR I2O_HBA_BUS_RESET = 0x87;
inline constexpr UCHAR I2O_HBA_BUS_SCAN = 0x89;
inline constexpr UCHAR I2O_EXEC_STATUS_GET = 0xA0;
inline constexpr UCHAR I2O_EXEC_OUTBOUND_INIT = 0xA1;
inline constexpr UCHAR I2O_EXEC_LCT_NOTIFY = 0xA2;
inline constexpr UCHAR I2O_EXEC_SYS_TAB_SET = 0xA3;
inline constexpr UCHAR I2O_EXEC_HRT_GET = 0xA8;
inline constexpr UCHAR I2O_EXEC_IOP_RESET = 0xBD;
inline constexpr UCHAR I2O_EXEC_SYS_QUIESCE = 0xC3;
inline constexpr UCHAR I2O_EXEC_SYS_ENABLE = 0xD1;
inline constexpr UCHAR I2O_PRIVATE_MESSAGE = 0xFF;

// Scatter/gather element flags (bits 24-31 of the element's first word).
inline constexpr ULONG SG_SIMPLE = 0x10000000;
inline constexpr ULONG SG_END_OF_BUFFER = 0x40000000;
inline constexpr ULONG SG_LAST = 0x80000000;
inline constexpr ULONG SG_COUNT_MASK = 0x00FFFFFF;

// Reply frame: MsgFlags bit of a failed-message reply.
inline constexpr UCHAR REPLY_FLAG_FAIL = 0x20;

// LCT layout (TableSize in words at offset 0, entries from offset 12).
inline constexpr ULONG LCT_HEADER_BYTES = 12;
inline constexpr ULONG LCT_ENTRY_BYTES = 36;
inline constexpr ULONG LCT_CLASS_BLOCK_STORAGE = 0x010;
inline constexpr ULONG LCT_CLASS_SCSI_PERIPHERAL = 0x051;
inline constexpr ULONG LCT_CLASS_BUS_ADAPTER_PORT = 0x080;
inline constexpr ULONG LCT_TID_UNCLAIMED = 0xFFF;

// IOP states.
inline constexpr UCHAR IOP_STATE_RESET = 0x02;
inline constexpr UCHAR IOP_STATE_HOLD = 0x04;
inline constexpr UCHAR IOP_STATE_READY = 0x05;
inline constexpr UCHAR IOP_STATE_OPERATIONAL = 0x08;

// Status block offsets (IopStatus).
inline constexpr ULONG STATUS_ORGANIZATION_ID = 0;
inline constexpr ULONG STATUS_IOP_ID = 4;
inline constexpr ULONG STATUS_STATE_WORD = 8;   // bits 12-15 version, 16-23 state, 24-31 messenger type
inline constexpr ULONG STATUS_INBOUND_FRAME_SIZE = 12;
inline constexpr ULONG STATUS_MAX_OUTBOUND_FRAMES = 24;
inline constexpr ULONG STATUS_SYNC_BYTE = 87;

// Unique values of ScsiPortLogError (SP_INTERNAL_ADAPTER_ERROR).
inline constexpr ULONG JEX_ERR_NO_REPLY_QUEUED = 0x700;
inline constexpr ULONG JEX_ERR_SYSTAB_REFUSED = 0x702;
inline constexpr ULONG JEX_ERR_SYS_ENABLE_REFUSED = 0x703;
inline constexpr ULONG JEX_ERR_NO_FRAME = 0x704;
inline constexpr ULONG JEX_ERR_OUTBOUND_INIT = 0x705;
inline constexpr ULONG JEX_ERR_NO_UNCACHED = 0x706;
inline constexpr ULONG JEX_ERR_NO_OWN_REPLY = 0x707;
inline constexpr ULONG JEX_ERR_BAD_WINDOW = 0x708;

// --- HBA_EXTENSION Flags -----------------------------------------------------
// Management tools read the whole word, so positions are part of the interface.

inline constexpr ULONG HBA_ONLINE = 0x1;
inline constexpr ULONG HBA_BLINKING = 0x2;
inline constexpr ULONG HBA_CACHES_DATA = 0x4;
inline constexpr ULONG HBA_IOP_STATUS_READ = 0x18;  // bits 3 and 4, reported only
inline constexpr ULONG HBA_RESETTING = 0x20;
inline constexpr ULONG HBA_NO_FLUSH = 0x40;
inline constexpr ULONG HBA_NO_FUA = 0x80;
inline constexpr ULONG HBA_DEVICE_REPORTED = 0x100;
inline constexpr ULONG HBA_RESET_PENDING = 0x200;
inline constexpr ULONG HBA_RESET_ACCEPTED = 0x400;  // reported only
inline constexpr ULONG HBA_NVRAM_OPTION = 0x800;    // reported only
inline constexpr ULONG HBA_QUIESCE_ALLOWED = 0x1000;
inline constexpr ULONG HBA_OPTION_BITS = 0xFFFF0000;

// --- DEVICE_RECORD DeviceFlags -----------------------------------------------

// Port records.
inline constexpr ULONG PORT_PRESENT = 0x1;
inline constexpr ULONG PORT_WIDE = 0x40;  // bus type 0x10: 32 target ids
inline constexpr ULONG PORT_SCAN_ACTIVE = 0x80;
inline constexpr ULONG PORT_RESCAN_DISARMED = 0x100;
// Device records.
inline constexpr ULONG DEV_SCSI_PERIPHERAL = 0x2;
inline constexpr ULONG DEV_BLOCK_STORAGE = 0x4;
inline constexpr ULONG DEV_VALID = 0x10;
inline constexpr ULONG DEV_MAPPED = 0x20;
inline constexpr ULONG DEV_REMOVED = 0x200;

// --- REQUEST_CONTEXT ContextFlags --------------------------------------------

inline constexpr ULONG CTX_SCAN_STEP = 0x4;
inline constexpr ULONG CTX_ACTIVE = 0x8;
inline constexpr ULONG CTX_ABORT_SENT = 0x10;
inline constexpr ULONG CTX_CONTROL_OPTIONS = 0x20;
inline constexpr ULONG CTX_MARK_REPORTED = 0x40;
inline constexpr ULONG CTX_FLUSH_AFTER = 0x80;
inline constexpr ULONG CTX_BUS_RESET = 0x100;

// --- Records -----------------------------------------------------------------

struct HBA_EXTENSION;
struct REQUEST_CONTEXT;

// The post routine of a message: called once for its reply by the interrupt
// path, with the adapter serialised.
using JEX_POST_ROUTINE = ULONG (*)(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context);
// A class driver's entry point (event, its context).
using JEX_CLASS_ENTRY = ULONG (*)(ULONG Event, PVOID Context);

// A port (entry of Ports) or an I2O device (entry of Devices).
struct DEVICE_RECORD {
    ULONG AdapterNumber;
    ULONG Bus;
    ULONG Target;       // port: the adapter's own SCSI id on the bus
    ULONG Lun;          // always 0
    ULONG Tid;          // 12-bit I2O TID
    ULONG DeviceFlags;  // PORT_* or DEV_* bits
};
static_assert(sizeof(DEVICE_RECORD) == 24);

// One I2O message in preparation or in flight.
struct REQUEST_CONTEXT {
    ULONG ContextFlags;
    ULONG ScanPhase;
    ULONG ScanNextBus;
    PSCSI_REQUEST_BLOCK Srb;
    REQUEST_CONTEXT *Next;  // active list: the context added before this one
    REQUEST_CONTEXT *Prev;  // active list: the context added after this one
    JEX_POST_ROUTINE PostRoutine;
    DEVICE_RECORD *Device;
    ULONG Mfa;
    PUCHAR FrameAddress;    // MessageUnitBase + Mfa (a mapped device address)
    UCHAR Message[JEX_MESSAGE_BYTES];
    UCHAR Reply[JEX_REPLY_BYTES];
    // A pass-through in flight: where the tool's message starts in the SRB's
    // data buffer and the sizes checked when it was sent, so that its reply
    // goes where the tool's buffer had room for it whatever the tool writes
    // into that buffer meanwhile.
    ULONG ToolMessageOffset;
    ULONG ToolMessageBytes;
    ULONG ToolReplyBytes;
};

// The adapter's non-cached host memory. Scratch holds ScratchSize bytes
// (8192 to 32768) and one spare byte follows; the allocation is only as
// long as offsetof(UNCACHED_AREA, Scratch) + ScratchSize + 1, so nothing
// past that may be touched.
struct UNCACHED_AREA {
    REQUEST_CONTEXT InternalContext;
    UCHAR ReplyFrames[JEX_REPLY_FRAMES][JEX_REPLY_BYTES];
    ULONG InternalBusy;
    UCHAR Scratch[JEX_SCRATCH_MAX + 1];
};
inline constexpr ULONG JEX_UNCACHED_FIXED_BYTES = offsetof(UNCACHED_AREA, Scratch);
static_assert(sizeof(UNCACHED_AREA::ReplyFrames) == 64 * 68);

// Per-adapter state: the port driver's device extension.
struct HBA_EXTENSION {
    ULONG Flags;
    ULONG AdapterNumber;
    DEVICE_RECORD Ports[JEX_MAX_BUSES];
    DEVICE_RECORD *LastAddedDevice;
    DEVICE_RECORD *DeviceTable[JEX_MAX_BUSES][JEX_MAX_TARGETS];
    PUCHAR MessageUnitBase;   // mapped device address
    PULONG InboundQueue;
    PULONG OutboundQueue;
    PULONG InterruptStatus;
    PULONG InterruptMask;
    ULONG ActiveCount;
    ULONG MaxSgElements;
    ULONG HighestBus;
    ULONG HighestTarget;
    REQUEST_CONTEXT *ActiveListHead;
    ULONG DeviceCount;
    DEVICE_RECORD Devices[JEX_MAX_DEVICES];
    ULONG PhysicalBase;
    PUCHAR MappedBase;
    ULONG InterruptVector;
    ULONG PciBusNumber;
    UCHAR IopStatus[JEX_STATUS_BLOCK_BYTES];
    PUCHAR ReplyAreaVirtual;
    ULONG ReplyAreaPhysical;
    PUCHAR BlinkSignature;    // reads 0xBC while a blink code shows; null: unknown
    PUCHAR BlinkCode;
    UCHAR FallbackBlink[2];   // code, then 0xBC, from PCI configuration space
    UNCACHED_AREA *Uncached;
    ULONG TimerTicks;
    ULONG TimerInterval;      // microseconds; 0 until the timer is first started
    JEX_CLASS_ENTRY ClassEntry;
    PVOID ClassContext;
    ULONG ScratchSize;
    // Replies for a request's context that had no message in flight (a
    // request the driver already failed, for one): dropped, never passed to
    // a post routine, and counted here. JexI2oGetReply hands such a reply back as
    // DroppedReply, whose PostRoutine is null.
    ULONG LateReplies;
    REQUEST_CONTEXT DroppedReply;
    // Bytes of the memory window mapped at MappedBase (the first access
    // range's length, at most JEX_WINDOW_MAX): every frame address the
    // adapter names is bounded by it.
    ULONG WindowLength;
};

// --- Little-endian access to message images, replies and tables ------------

inline ULONG JexI2oGetUlong(const UCHAR *bytes)
{
    return static_cast<ULONG>(bytes[0]) | static_cast<ULONG>(bytes[1]) << 8 |
           static_cast<ULONG>(bytes[2]) << 16 | static_cast<ULONG>(bytes[3]) << 24;
}

inline USHORT JexI2oGetUshort(const UCHAR *bytes)
{
    return static_cast<USHORT>(bytes[0] | bytes[1] << 8);
}

inline void JexI2oPutUlong(UCHAR *bytes, ULONG value)
{
    bytes[0] = static_cast<UCHAR>(value);
    bytes[1] = static_cast<UCHAR>(value >> 8);
    bytes[2] = static_cast<UCHAR>(value >> 16);
    bytes[3] = static_cast<UCHAR>(value >> 24);
}

inline void JexI2oPutUshort(UCHAR *bytes, USHORT value)
{
    bytes[0] = static_cast<UCHAR>(value);
    bytes[1] = static_cast<UCHAR>(value >> 8);
}

// Word `index` of a message image or reply (32-bit words).
inline ULONG JexI2oGetWord(const UCHAR *image, ULONG index) { return JexI2oGetUlong(image + 4 * index); }
inline void JexI2oPutWord(UCHAR *image, ULONG index, ULONG value) { JexI2oPutUlong(image + 4 * index, value); }

// Message header word 0 and word 1.
constexpr ULONG JexI2oHeaderWord0(ULONG version_offset, ULONG size_words)
{
    return (size_words << 16) | (version_offset & 0xFF);
}
constexpr ULONG JexI2oHeaderWord1(ULONG function, ULONG initiator, ULONG target)
{
    return (function << 24) | ((initiator & 0xFFF) << 12) | (target & 0xFFF);
}

// Reply fields.
inline UCHAR JexI2oReplyStatus(const UCHAR *reply) { return reply[19]; }
inline USHORT JexI2oReplyDetail(const UCHAR *reply) { return JexI2oGetUshort(reply + 16); }

// True when an MFA read from the inbound queue (or named by a failed-message
// reply) is word aligned and the frame it names lies inside the mapped
// window; any other value names no frame. A frame is as long as the IOP's
// status block says, but no message is longer than JEX_MESSAGE_BYTES, and
// none shorter than the 64 bytes of the smallest frame is counted on (before
// the status block is read, say, when the messages sent are that short).
inline bool JexI2oFrameInWindow(const HBA_EXTENSION *Adapter, ULONG Mfa)
{
    ULONG frame = JexI2oGetUshort(Adapter->IopStatus + STATUS_INBOUND_FRAME_SIZE) * 4;
    if (frame < JEX_SMALLEST_FRAME_BYTES) {
        frame = JEX_SMALLEST_FRAME_BYTES;
    } else if (frame > JEX_MESSAGE_BYTES) {
        frame = JEX_MESSAGE_BYTES;
    }
    return Mfa % 4 == 0 && Adapter->WindowLength >= frame && Mfa <= Adapter->WindowLength - frame;
}

// Whole 36-byte entries of the LCT at `lct` that its TableSize names, at most
// as many as fit in `span` bytes after the header; 0 for a TableSize below
// the header's own 3 words.
inline ULONG JexI2oLctEntryCount(const UCHAR *lct, ULONG span)
{
    const ULONG table_bytes = (JexI2oGetUlong(lct) & 0xFFFF) * 4;
    ULONG entries = table_bytes >= LCT_HEADER_BYTES ? table_bytes - LCT_HEADER_BYTES : 0;
    if (entries > span) {
        entries = span;
    }
    return entries / LCT_ENTRY_BYTES;
}
