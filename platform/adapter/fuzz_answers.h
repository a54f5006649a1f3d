// A fuzzing run's changes to the adapter's answers: the fuzzer's input read
// as a script of edits, each aimed at one occurrence of one answer point
// (the third reply frame, the first LCT, ...), applied in place as the model
// writes or the host reads. Points are counted from the start of the run, so
// the same input changes the same answers again: with the deterministic
// clock a crashing input reproduces.
//
// The script is a sequence of 9-byte records; a shorter tail is ignored:
//
//   byte 0      point: AnswerPoint, modulo kAnswerPointCount
//   byte 1      skip: the edit applies to occurrence (previous + skip) of
//               this point, where previous is the occurrence of the
//               point's last edit (0 before the first), so 0 edits the same
//               answer again
//   byte 2      operation, modulo 5: 0 set a byte, 1 set a 16-bit word,
//               2 set a 32-bit word (both little-endian, cut at the end of
//               the answer), 3 exclusive-or a byte, 4 fill from the offset
//               to the end with the byte
//   bytes 3-4   offset in the answer, little-endian, modulo its length
//   bytes 5-8   value, little-endian (operations on a byte use byte 5)
//
// An empty script leaves every answer as the firmware gave it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/adapter/answer_hook.h"

namespace adapter {

class FuzzAnswers : public AnswerHook {
  public:
    static constexpr std::size_t kRecordBytes = 9;

    FuzzAnswers(const std::uint8_t *script, std::size_t length);

    void Answer(AnswerPoint point, std::uint8_t *bytes, std::size_t length) override;

    // Edits applied so far, and answers seen at each point.
    std::size_t Applied() const { return applied_; }
    std::uint64_t Seen(AnswerPoint point) const { return seen_[static_cast<std::size_t>(point)]; }

  private:
    struct Edit {
        std::uint64_t occurrence;
        std::uint8_t operation;
        std::uint16_t offset;
        std::uint32_t value;
    };
    struct Queue {
        std::vector<Edit> edits;  // in occurrence order
        std::size_t next = 0;
    };
    static void Apply(const Edit &edit, std::uint8_t *bytes, std::size_t length);

    std::array<Queue, kAnswerPointCount> queues_;
    std::array<std::uint64_t, kAnswerPointCount> seen_ = {};
    std::size_t applied_ = 0;
};

}  // namespace adapter
