// Answers that pass through the hook in a shape of their own.
#include <algorithm>
#include <cstdint>

#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

// Without a hook a reply is written at its own size. With one, the answer
// is a whole reply frame of kReplyMaxBytes (the longest reply, and the frame
// size the hosts of this model lend), so that a fuzzed short reply may claim
// a status, detail and sense of any kind.
std::size_t Adapter::AnswerReplyFrame(Slot &s)
{
    std::size_t bytes = static_cast<std::size_t>(s.reply_words) * 4;
    if (answers_ == nullptr)
        return bytes;
    std::fill(s.reply + bytes, s.reply + i2o::kReplyMaxBytes, std::uint8_t{0});
    bytes = i2o::kReplyMaxBytes;
    Answer(AnswerPoint::ReplyFrame, s.reply, bytes);
    return bytes;
}

}  // namespace adapter
