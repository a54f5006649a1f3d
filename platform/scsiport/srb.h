// The SCSI request block and the control request header of the Windows
// miniport interface, declared from its public documentation: the names,
// values and field order a miniport is written against.
//
// Layout. The fields keep their documented order and types. This stand-in is
// a 64-bit program, so pointer fields are 8 bytes wide and the record is
// larger than the 64 bytes it has on 32-bit Windows; nothing outside the
// process sees its bytes, so only the field names and meanings matter.
#pragma once

#include "platform/win32/include/windef.h"

// SCSI_REQUEST_BLOCK.Function.
inline constexpr UCHAR SRB_FUNCTION_EXECUTE_SCSI = 0x00;
inline constexpr UCHAR SRB_FUNCTION_CLAIM_DEVICE = 0x01;
inline constexpr UCHAR SRB_FUNCTION_IO_CONTROL = 0x02;
inline constexpr UCHAR SRB_FUNCTION_RECEIVE_EVENT = 0x03;
inline constexpr UCHAR SRB_FUNCTION_RELEASE_QUEUE = 0x04;
inline constexpr UCHAR SRB_FUNCTION_ATTACH_DEVICE = 0x05;
inline constexpr UCHAR SRB_FUNCTION_RELEASE_DEVICE = 0x06;
inline constexpr UCHAR SRB_FUNCTION_SHUTDOWN = 0x07;
inline constexpr UCHAR SRB_FUNCTION_FLUSH = 0x08;
inline constexpr UCHAR SRB_FUNCTION_ABORT_COMMAND = 0x10;
inline constexpr UCHAR SRB_FUNCTION_RELEASE_RECOVERY = 0x11;
inline constexpr UCHAR SRB_FUNCTION_RESET_BUS = 0x12;
inline constexpr UCHAR SRB_FUNCTION_RESET_DEVICE = 0x13;
inline constexpr UCHAR SRB_FUNCTION_TERMINATE_IO = 0x14;
inline constexpr UCHAR SRB_FUNCTION_FLUSH_QUEUE = 0x15;
inline constexpr UCHAR SRB_FUNCTION_REMOVE_DEVICE = 0x16;

// SCSI_REQUEST_BLOCK.SrbStatus. The two high bits are qualifiers; SRB_STATUS()
// gives the status proper.
inline constexpr UCHAR SRB_STATUS_PENDING = 0x00;
inline constexpr UCHAR SRB_STATUS_SUCCESS = 0x01;
inline constexpr UCHAR SRB_STATUS_ABORTED = 0x02;
inline constexpr UCHAR SRB_STATUS_ABORT_FAILED = 0x03;
inline constexpr UCHAR SRB_STATUS_ERROR = 0x04;
inline constexpr UCHAR SRB_STATUS_BUSY = 0x05;
inline constexpr UCHAR SRB_STATUS_INVALID_REQUEST = 0x06;
inline constexpr UCHAR SRB_STATUS_INVALID_PATH_ID = 0x07;
inline constexpr UCHAR SRB_STATUS_NO_DEVICE = 0x08;
inline constexpr UCHAR SRB_STATUS_TIMEOUT = 0x09;
inline constexpr UCHAR SRB_STATUS_SELECTION_TIMEOUT = 0x0A;
inline constexpr UCHAR SRB_STATUS_COMMAND_TIMEOUT = 0x0B;
inline constexpr UCHAR SRB_STATUS_MESSAGE_REJECTED = 0x0D;
inline constexpr UCHAR SRB_STATUS_BUS_RESET = 0x0E;
inline constexpr UCHAR SRB_STATUS_PARITY_ERROR = 0x0F;
inline constexpr UCHAR SRB_STATUS_REQUEST_SENSE_FAILED = 0x10;
inline constexpr UCHAR SRB_STATUS_NO_HBA = 0x11;
inline constexpr UCHAR SRB_STATUS_DATA_OVERRUN = 0x12;
inline constexpr UCHAR SRB_STATUS_UNEXPECTED_BUS_FREE = 0x13;
inline constexpr UCHAR SRB_STATUS_PHASE_SEQUENCE_FAILURE = 0x14;
inline constexpr UCHAR SRB_STATUS_BAD_SRB_BLOCK_LENGTH = 0x15;
inline constexpr UCHAR SRB_STATUS_REQUEST_FLUSHED = 0x16;
inline constexpr UCHAR SRB_STATUS_INVALID_LUN = 0x20;
inline constexpr UCHAR SRB_STATUS_INVALID_TARGET_ID = 0x21;
inline constexpr UCHAR SRB_STATUS_BAD_FUNCTION = 0x22;
inline constexpr UCHAR SRB_STATUS_ERROR_RECOVERY = 0x23;
inline constexpr UCHAR SRB_STATUS_QUEUE_FROZEN = 0x40;
inline constexpr UCHAR SRB_STATUS_AUTOSENSE_VALID = 0x80;

constexpr UCHAR SRB_STATUS(UCHAR status)
{
    return static_cast<UCHAR>(status & ~(SRB_STATUS_AUTOSENSE_VALID | SRB_STATUS_QUEUE_FROZEN));
}

// SCSI_REQUEST_BLOCK.SrbFlags.
inline constexpr ULONG SRB_FLAGS_QUEUE_ACTION_ENABLE = 0x00000002;
inline constexpr ULONG SRB_FLAGS_DISABLE_DISCONNECT = 0x00000004;
inline constexpr ULONG SRB_FLAGS_DISABLE_SYNCH_TRANSFER = 0x00000008;
inline constexpr ULONG SRB_FLAGS_BYPASS_FROZEN_QUEUE = 0x00000010;
inline constexpr ULONG SRB_FLAGS_DISABLE_AUTOSENSE = 0x00000020;
inline constexpr ULONG SRB_FLAGS_DATA_IN = 0x00000040;
inline constexpr ULONG SRB_FLAGS_DATA_OUT = 0x00000080;
inline constexpr ULONG SRB_FLAGS_NO_DATA_TRANSFER = 0x00000000;
inline constexpr ULONG SRB_FLAGS_UNSPECIFIED_DIRECTION = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
inline constexpr ULONG SRB_FLAGS_NO_QUEUE_FREEZE = 0x00000100;
inline constexpr ULONG SRB_FLAGS_ADAPTER_CACHE_ENABLE = 0x00000200;
inline constexpr ULONG SRB_FLAGS_IS_ACTIVE = 0x00010000;
inline constexpr ULONG SRB_FLAGS_ALLOCATED_FROM_ZONE = 0x00020000;
inline constexpr ULONG SRB_FLAGS_SGLIST_FROM_POOL = 0x00040000;

// SCSI_REQUEST_BLOCK.QueueAction (with SRB_FLAGS_QUEUE_ACTION_ENABLE).
inline constexpr UCHAR SRB_SIMPLE_TAG_REQUEST = 0x20;
inline constexpr UCHAR SRB_HEAD_OF_QUEUE_TAG_REQUEST = 0x21;
inline constexpr UCHAR SRB_ORDERED_QUEUE_TAG_REQUEST = 0x22;

// Limits of the addressing the port driver offers.
inline constexpr ULONG SCSI_MAXIMUM_BUSES = 8;
inline constexpr ULONG SCSI_MAXIMUM_TARGETS_PER_BUS = 128;
inline constexpr ULONG SCSI_MAXIMUM_LOGICAL_UNITS = 8;
inline constexpr ULONG SCSI_MAXIMUM_TARGETS = 8;  // default MaximumNumberOfTargets

// One request. The port driver owns the record the miniport is handed; it is
// valid from HwStartIo until the miniport reports RequestComplete for it.
struct SCSI_REQUEST_BLOCK {
    USHORT Length;                  // sizeof(SCSI_REQUEST_BLOCK)
    UCHAR Function;                 // SRB_FUNCTION_*
    UCHAR SrbStatus;                // SRB_STATUS_*, set by the miniport
    UCHAR ScsiStatus;               // SCSI status byte of the target
    UCHAR PathId;                   // bus
    UCHAR TargetId;
    UCHAR Lun;
    UCHAR QueueTag;
    UCHAR QueueAction;
    UCHAR CdbLength;                // bytes of Cdb in use, at most 16
    UCHAR SenseInfoBufferLength;    // bytes at SenseInfoBuffer
    ULONG SrbFlags;                 // SRB_FLAGS_*
    ULONG DataTransferLength;       // bytes at DataBuffer; the miniport may lower it
    ULONG TimeOutValue;             // seconds
    PVOID DataBuffer;
    PVOID SenseInfoBuffer;
    SCSI_REQUEST_BLOCK *NextSrb;    // ABORT_COMMAND: the request to abort
    PVOID OriginalRequest;
    PVOID SrbExtension;             // SrbExtensionSize bytes of the port driver
    union {
        ULONG InternalStatus;
        ULONG QueueSortKey;
    };
    UCHAR Cdb[16];
};
using PSCSI_REQUEST_BLOCK = SCSI_REQUEST_BLOCK *;

// Header of the data buffer of an SRB_FUNCTION_IO_CONTROL request (the
// IOCTL_SCSI_MINIPORT control request). The data of the request follows the
// header at HeaderLength bytes from its start.
struct SRB_IO_CONTROL {
    ULONG HeaderLength;    // sizeof(SRB_IO_CONTROL)
    UCHAR Signature[8];    // names the miniport the request is for
    ULONG Timeout;         // seconds
    ULONG ControlCode;
    ULONG ReturnCode;      // set by the miniport
    ULONG Length;          // bytes of data after the header
};
using PSRB_IO_CONTROL = SRB_IO_CONTROL *;
static_assert(sizeof(SRB_IO_CONTROL) == 28, "SRB_IO_CONTROL has the layout of the Windows header");

// The I/O control code of the miniport control request, as CTL_CODE builds it
// (device type IOCTL_SCSI_BASE 4, function 0x402, METHOD_BUFFERED, read and
// write access).
inline constexpr ULONG IOCTL_SCSI_BASE = 0x00000004;
inline constexpr ULONG IOCTL_SCSI_MINIPORT = (IOCTL_SCSI_BASE << 16) | (3u << 14) | (0x0402u << 2) | 0u;
static_assert(IOCTL_SCSI_MINIPORT == 0x0004D008);
