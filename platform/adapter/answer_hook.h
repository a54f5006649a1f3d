// The points where the adapter model writes something the host reads, and
// the hook that may change those bytes before the host sees them. With no
// hook set the model answers as the firmware does; a fuzzing run sets one
// (see fuzz_answers.h) so that the driver meets any bytes at every point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace adapter {

enum class AnswerPoint : std::uint8_t {
    StatusBlock,        // ExecStatusGet's block (SyncByte included), before its DMA
    ExecStatusWord,     // the status byte of IopReset and OutboundInit
    Hrt,                // ExecHrtGet's table
    Lct,                // ExecLctNotify's table
    ParamsResult,       // UtilParamsGet's result list (counts, block sizes, error info)
    IopData,            // data-in of a SCSI command to the IOP (NVRAM page 0x2E, log page 0x33)
    DeviceData,         // data-in of a prepared SCSI command to a device (INQUIRY, sense, capacity)
    ReplyFrame,         // a reply frame (kReplyMaxBytes whatever its size), before its DMA
    OptionRom,          // the option ROM image, each time it is built
    InboundQueueRead,   // a host read of the inbound queue port (a free MFA or empty)
    OutboundQueueRead,  // a host read of the outbound queue port (a reply address or empty)
    InterruptStatusRead,
    WindowRead,         // a host read of window memory past the registers (status area)
};
inline constexpr std::size_t kAnswerPointCount = 13;

// Called with a lock of the model held, on the thread that does the work;
// `bytes` holds `length` bytes of the answer, which the hook may change in
// place (never its length). Deterministic mode only: the order of calls is
// then the same for the same run.
class AnswerHook {
  public:
    virtual ~AnswerHook() = default;
    virtual void Answer(AnswerPoint point, std::uint8_t *bytes, std::size_t length) = 0;
};

}  // namespace adapter
