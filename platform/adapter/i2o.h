// I2O message-unit and message constants the firmware uses: function codes,
// IOP states, reply status, failure codes, scatter/gather flags and the
// message unit register offsets.
#pragma once

#include <cstdint>

namespace adapter::i2o {

// Message unit registers, offsets in the memory window.
inline constexpr std::uint32_t kRegInterruptStatus = 0x30;
inline constexpr std::uint32_t kRegInterruptMask = 0x34;
inline constexpr std::uint32_t kRegInboundQueue = 0x40;
inline constexpr std::uint32_t kRegOutboundQueue = 0x44;
inline constexpr std::uint32_t kInterruptReply = 0x08;
inline constexpr std::uint32_t kEmptyQueue = 0xFFFFFFFF;

// IOP states.
inline constexpr std::uint8_t kStateInitializing = 0x01;
inline constexpr std::uint8_t kStateReset = 0x02;
inline constexpr std::uint8_t kStateHold = 0x04;
inline constexpr std::uint8_t kStateReady = 0x05;
inline constexpr std::uint8_t kStateOperational = 0x08;
inline constexpr std::uint8_t kStateFailed = 0x10;
inline constexpr std::uint8_t kStateFaulted = 0x11;

// Function codes.
inline constexpr std::uint8_t kUtilNop = 0x00;
inline constexpr std::uint8_t kUtilParamsGet = 0x06;
inline constexpr std::uint8_t kScsiDeviceReset = 0x27;
inline constexpr std::uint8_t kScsiScbAbort = 0x83;
inline constexpr std::uint8_t kHbaBusReset = 0x87;
inline constexpr std::uint8_t kHbaBusScan = 0x89;
inline constexpr std::uint8_t kExecStatusGet = 0xA0;
inline constexpr std::uint8_t kExecOutboundInit = 0xA1;
inline constexpr std::uint8_t kExecLctNotify = 0xA2;
inline constexpr std::uint8_t kExecSysTabSet = 0xA3;
inline constexpr std::uint8_t kExecHrtGet = 0xA8;
inline constexpr std::uint8_t kExecIopReset = 0xBD;
inline constexpr std::uint8_t kExecSysQuiesce = 0xC3;
inline constexpr std::uint8_t kExecSysEnable = 0xD1;
inline constexpr std::uint8_t kPrivate = 0xFF;

// The private SCSI execute message.
inline constexpr std::uint16_t kXFunctionScsiExecute = 0x81;
inline constexpr std::uint16_t kOrganizationId = 0x1B;
inline constexpr std::uint16_t kScbDataIn = 0x4000;
inline constexpr std::uint16_t kScbDataOut = 0x8000;
inline constexpr std::uint16_t kScbSenseInReply = 0x0020;

// Message flags of replies.
inline constexpr std::uint8_t kFlagReply = 0x80;
inline constexpr std::uint8_t kFlagFail = 0x20;

// Reply status (word 4 bits 24-31).
inline constexpr std::uint8_t kReqSuccess = 0x00;
inline constexpr std::uint8_t kReqAbortNoData = 0x02;
inline constexpr std::uint8_t kReqErrorNoData = 0x05;
inline constexpr std::uint8_t kReqErrorPartial = 0x06;
inline constexpr std::uint8_t kReqTransactionError = 0x0B;

// Detailed status codes of executive and utility replies.
inline constexpr std::uint16_t kDscInappropriateFunction = 0x000C;
inline constexpr std::uint16_t kDscInvalidParameter = 0x0010;
inline constexpr std::uint16_t kDscInvalidRequest = 0x0011;
inline constexpr std::uint16_t kDscDeviceBusy = 0x001A;

// HBA status, the high byte of a SCSI reply's detailed status.
inline constexpr std::uint8_t kHbaSuccess = 0x00;
inline constexpr std::uint8_t kHbaRequestAborted = 0x02;
inline constexpr std::uint8_t kHbaUnableToAbort = 0x03;
inline constexpr std::uint8_t kHbaCompleteWithError = 0x04;
inline constexpr std::uint8_t kHbaRequestInvalid = 0x06;
inline constexpr std::uint8_t kHbaParityError = 0x0F;
inline constexpr std::uint8_t kHbaScsiBusReset = 0x0E;
inline constexpr std::uint8_t kHbaDataOverrun = 0x12;
inline constexpr std::uint8_t kHbaRequestTerminated = 0x18;
inline constexpr std::uint8_t kHbaInvalidCdb = 0x37;

// Failed-message replies: severity and failure code (word 4 bits 16-31).
inline constexpr std::uint8_t kSeverityFormat = 0x01;
inline constexpr std::uint8_t kSeverityPath = 0x02;
inline constexpr std::uint8_t kSeverityPathState = 0x04;
inline constexpr std::uint8_t kSeverityCongestion = 0x08;
inline constexpr std::uint8_t kFailCongestion = 0x83;
inline constexpr std::uint8_t kFailStateError = 0x85;
inline constexpr std::uint8_t kFailInvalidVersion = 0x88;
inline constexpr std::uint8_t kFailInvalidOffset = 0x89;
inline constexpr std::uint8_t kFailFrameTooSmall = 0x8B;
inline constexpr std::uint8_t kFailFrameTooLarge = 0x8C;
inline constexpr std::uint8_t kFailInvalidTarget = 0x8D;
inline constexpr std::uint8_t kFailUnknown = 0xFF;

// Scatter/gather element flags (bits 24-31 of word 0).
inline constexpr std::uint8_t kSgSimple = 0x10;
inline constexpr std::uint8_t kSgTypeMask = 0x30;
inline constexpr std::uint8_t kSgEndOfBuffer = 0x40;
inline constexpr std::uint8_t kSgLast = 0x80;

// Outbound initialisation and reset status words.
inline constexpr std::uint8_t kInitInProgress = 0x01;
inline constexpr std::uint8_t kInitRejected = 0x02;
inline constexpr std::uint8_t kInitComplete = 0x04;
inline constexpr std::uint8_t kResetInProgress = 0x01;
inline constexpr std::uint8_t kResetRejected = 0x02;

// Sizes.
inline constexpr std::uint32_t kStatusBlockSize = 88;
inline constexpr std::uint32_t kReplyMaxBytes = 68;
inline constexpr std::uint32_t kLctHeaderBytes = 12;
inline constexpr std::uint32_t kLctEntryBytes = 36;
inline constexpr std::uint32_t kHrtHeaderBytes = 8;
inline constexpr std::uint32_t kHrtEntryBytes = 16;
inline constexpr std::uint32_t kSystemTableHeader = 16;
inline constexpr std::uint32_t kSystemTableEntry = 32;

}  // namespace adapter::i2o
