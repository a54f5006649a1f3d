// The fuzzing mode's script of answer edits: each record aimed at one
// occurrence of one point, the five operations cut at the answer's end, and
// the model passing its answers through the script.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/adapter/fuzz_answers.h"
#include "tests/adapter/fake_host.h"

namespace adapter::test {
namespace {

std::vector<std::uint8_t> Record(AnswerPoint point, std::uint8_t skip, std::uint8_t operation,
                                 std::uint16_t offset, std::uint32_t value)
{
    return {static_cast<std::uint8_t>(point),
            skip,
            operation,
            static_cast<std::uint8_t>(offset),
            static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24)};
}

TEST(FuzzAnswersScript, EachOperationOnItsOccurrence)
{
    struct Case {
        const char *name;
        std::uint8_t operation;
        std::uint16_t offset;
        std::uint32_t value;
        std::vector<std::uint8_t> expected;  // from six bytes 10..15
    };
    const Case cases[] = {
        {"byte", 0, 1, 0xAB, {10, 0xAB, 12, 13, 14, 15}},
        {"word cut at the end", 1, 5, 0xBBAA, {10, 11, 12, 13, 14, 0xAA}},
        {"dword", 2, 1, 0x44332211, {10, 0x11, 0x22, 0x33, 0x44, 15}},
        {"xor", 3, 2, 0xFF, {10, 11, 12 ^ 0xFF, 13, 14, 15}},
        {"fill to the end", 4, 3, 0x5A, {10, 11, 12, 0x5A, 0x5A, 0x5A}},
        {"offset modulo the length", 0, 6 + 4, 0x01, {10, 11, 12, 13, 0x01, 15}},
        {"operation modulo five", 5, 0, 0x77, {0x77, 11, 12, 13, 14, 15}},
    };
    for (const Case &c : cases) {
        // The edit aims at the second answer of the point; other points and
        // other occurrences pass unchanged.
        const std::vector<std::uint8_t> script = Record(AnswerPoint::Lct, 1, c.operation, c.offset, c.value);
        FuzzAnswers answers(script.data(), script.size());
        const std::vector<std::uint8_t> original = {10, 11, 12, 13, 14, 15};
        std::vector<std::uint8_t> other = original, first = original, second = original, third = original;
        answers.Answer(AnswerPoint::Hrt, other.data(), other.size());
        answers.Answer(AnswerPoint::Lct, first.data(), first.size());
        answers.Answer(AnswerPoint::Lct, second.data(), second.size());
        answers.Answer(AnswerPoint::Lct, third.data(), third.size());
        EXPECT_EQ(other, original) << c.name;
        EXPECT_EQ(first, original) << c.name;
        EXPECT_EQ(second, c.expected) << c.name;
        EXPECT_EQ(third, original) << c.name;
        EXPECT_EQ(answers.Applied(), 1u) << c.name;
        EXPECT_EQ(answers.Seen(AnswerPoint::Lct), 3u) << c.name;
    }
}

TEST(FuzzAnswersScript, SkipsAddUpPerPointAndATornRecordIsIgnored)
{
    std::vector<std::uint8_t> script;
    for (const auto &r : {Record(AnswerPoint::ReplyFrame, 2, 0, 0, 1),    // occurrence 2
                          Record(AnswerPoint::ReplyFrame, 0, 0, 1, 2),    // occurrence 2 again
                          Record(AnswerPoint::StatusBlock, 0, 0, 0, 9),   // its own count
                          Record(AnswerPoint::ReplyFrame, 1, 0, 2, 3)}) {  // occurrence 3
        script.insert(script.end(), r.begin(), r.end());
    }
    script.insert(script.end(), {7, 0, 0, 0});  // torn: ignored
    FuzzAnswers answers(script.data(), script.size());
    std::vector<std::vector<std::uint8_t>> replies(5, std::vector<std::uint8_t>(4, 0));
    std::uint8_t status[4] = {};
    answers.Answer(AnswerPoint::StatusBlock, status, sizeof status);
    for (auto &r : replies) {
        answers.Answer(AnswerPoint::ReplyFrame, r.data(), r.size());
    }
    EXPECT_EQ(status[0], 9);
    EXPECT_EQ(replies[0], (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(replies[1], (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(replies[2], (std::vector<std::uint8_t>{1, 2, 0, 0}));
    EXPECT_EQ(replies[3], (std::vector<std::uint8_t>{0, 0, 3, 0}));
    EXPECT_EQ(replies[4], (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(answers.Applied(), 4u);
}

using FuzzAnswersModel = AdapterFixture;

// The model's register reads and its status block pass through the script:
// the host reads the changed values, the next ones are the firmware's own.
TEST_F(FuzzAnswersModel, QueueReadsAndStatusBlockAreChanged)
{
    std::vector<std::uint8_t> script;
    for (const auto &r : {Record(AnswerPoint::InboundQueueRead, 0, 2, 0, 0x12345678),
                          Record(AnswerPoint::StatusBlock, 0, 1, 12, 0x0007),      // InboundMFrameSize
                          Record(AnswerPoint::StatusBlock, 0, 0, 87, 0x00)}) {    // SyncByte
        script.insert(script.end(), r.begin(), r.end());
    }
    FuzzAnswers answers(script.data(), script.size());
    AdapterConfig c = SmallConfig(dir_.path());
    adapter_ = std::make_unique<Adapter>(c);
    adapter_->SetAnswerHook(&answers);
    ASSERT_EQ(adapter_->Open(), "");
    host_.adapter = adapter_.get();
    adapter_->Attach(&host_);
    host_.Advance(c.reset_time_ns + 1);
    // The firmware handed out its first frame; the host read another value.
    EXPECT_EQ(host_.TakeFrame(), 0x12345678u);
    EXPECT_EQ(host_.TakeFrame(), c.frames_offset + c.frame_size_words * 4);
    // The block arrives with the changed frame size and without its SyncByte.
    std::uint8_t block[88];
    EXPECT_FALSE(host_.StatusGet(block));
    EXPECT_EQ(block[12] | block[13] << 8, 7);
    EXPECT_EQ(block[16], c.frame_count);
    EXPECT_EQ(answers.Applied(), 3u);
    // Later blocks are the firmware's own.
    ASSERT_TRUE(host_.StatusGet(block));
    EXPECT_EQ(block[12] | block[13] << 8, static_cast<int>(c.frame_size_words));
}

// A reply shorter than a frame is answered as a whole frame, so the script
// can make it a failed-message reply with any preserved MFA.
TEST_F(FuzzAnswersModel, AShortReplyIsAnsweredAsAWholeFrame)
{
    std::vector<std::uint8_t> script;
    for (const auto &r : {Record(AnswerPoint::ReplyFrame, 0, 0, 1, 0x20),            // MsgFlags: failed
                          Record(AnswerPoint::ReplyFrame, 0, 2, 28, 0x7FFFFFF0)}) {  // preserved MFA
        script.insert(script.end(), r.begin(), r.end());
    }
    FuzzAnswers answers(script.data(), script.size());
    MakeOperational(SmallConfig(dir_.path()));
    adapter_->SetAnswerHook(&answers);
    host_.Send({0x00040001, 0x89001008, 0, 0x99});  // HBA bus scan: a 5-word reply
    const std::uint64_t r = host_.WaitReply();
    ASSERT_NE(r, 0u);
    EXPECT_EQ((host_.ReplyWord(r, 0) >> 8) & 0xFF, 0x20u);
    EXPECT_EQ(host_.ReplyWord(r, 3), 0x99u) << "the rest is the firmware's";
    EXPECT_EQ(host_.ReplyWord(r, 7), 0x7FFFFFF0u);
    EXPECT_EQ(answers.Applied(), 2u);
}

}  // namespace
}  // namespace adapter::test
