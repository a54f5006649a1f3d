// The script of answer edits of a fuzzing run (see fuzz_answers.h).
#include "platform/adapter/fuzz_answers.h"

#include <algorithm>

#include "platform/adapter/wire.h"

namespace adapter {

FuzzAnswers::FuzzAnswers(const std::uint8_t *script, std::size_t length)
{
    std::array<std::uint64_t, kAnswerPointCount> previous = {};
    for (std::size_t at = 0; at + kRecordBytes <= length; at += kRecordBytes) {
        const std::uint8_t *r = script + at;
        const std::size_t point = r[0] % kAnswerPointCount;
        previous[point] += r[1];
        queues_[point].edits.push_back(Edit{previous[point], static_cast<std::uint8_t>(r[2] % 5),
                                            wire::Le16(r + 3), wire::Le32(r + 5)});
    }
}

void FuzzAnswers::Apply(const Edit &edit, std::uint8_t *bytes, std::size_t length)
{
    const std::size_t at = edit.offset % length;
    const std::size_t room = length - at;
    switch (edit.operation) {
    case 0: bytes[at] = static_cast<std::uint8_t>(edit.value); break;
    case 1:
    case 2: {
        const std::size_t width = edit.operation == 1 ? 2 : 4;
        for (std::size_t i = 0; i < std::min(width, room); ++i)
            bytes[at + i] = static_cast<std::uint8_t>(edit.value >> (8 * i));
        break;
    }
    case 3: bytes[at] ^= static_cast<std::uint8_t>(edit.value); break;
    default: std::fill(bytes + at, bytes + length, static_cast<std::uint8_t>(edit.value)); break;
    }
}

void FuzzAnswers::Answer(AnswerPoint point, std::uint8_t *bytes, std::size_t length)
{
    const std::size_t p = static_cast<std::size_t>(point);
    if (p >= kAnswerPointCount || length == 0)
        return;
    const std::uint64_t occurrence = seen_[p]++;
    Queue &q = queues_[p];
    while (q.next < q.edits.size() && q.edits[q.next].occurrence <= occurrence) {
        if (q.edits[q.next].occurrence == occurrence) {
            Apply(q.edits[q.next], bytes, length);
            ++applied_;
        }
        ++q.next;
    }
}

}  // namespace adapter
