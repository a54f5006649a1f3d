// The driver's small routines that need no adapter: the Windows 95/98 test,
// the clearing routine, the blink code, the element limit and the log-page
// walk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jexi2o/bringup/bringup.h"

namespace jexi2o::test {
namespace {

TEST(IsThisWin95, NamesTheModuleInEitherCase)
{
    struct Case {
        const char *name;
        const char *bytes;  // 10 bytes compared; null for a null pointer
        BOOLEAN expected;
    };
    const Case cases[] = {
        {"null", nullptr, FALSE},
        {"upper case", "JEXI2O\0MPD", TRUE},
        {"lower case", "jexi2o\0mpd", TRUE},
        {"mixed case", "JeXi2O\0mPd", TRUE},
        {"dot instead of NUL", "jexi2o.mpd", FALSE},
        {"other module", "jexi2o\0sys", FALSE},
        {"last byte differs", "jexi2o\0mpe", FALSE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JexI2oIsThisWin95(c.bytes), c.expected) << c.name;
    }
}

TEST(ZeroBuffer, ClearsExactlyTheLengthGiven)
{
    for (ULONG length : {0u, 1u, 3u, 4u, 7u, 8u, 13u}) {
        // Odd start address: the words are written whatever the alignment.
        UCHAR buffer[24];
        std::memset(buffer, 0xA5, sizeof(buffer));
        JexI2oZeroBuffer(buffer + 1, length);
        for (ULONG i = 0; i < sizeof(buffer); ++i) {
            const bool cleared = i >= 1 && i < 1 + length;
            EXPECT_EQ(buffer[i], cleared ? 0 : 0xA5) << "length " << length << " byte " << i;
        }
    }
}

TEST(BlinkLED, ReadsTheCodeOnlyUnderTheSignature)
{
    // The fallback bytes are host memory, as when the blink was found in PCI
    // configuration space.
    struct Case {
        const char *name;
        bool known;
        UCHAR signature;
        UCHAR code;
        ULONG expected;
    };
    const Case cases[] = {
        {"signature and code", true, 0xBC, 0x5A, 0x5A},
        {"no signature", true, 0xBB, 0x5A, 0},
        {"code 0", true, 0xBC, 0x00, 0},
        {"no byte known", false, 0xBC, 0x5A, 0},
    };
    for (const Case &c : cases) {
        HBA_EXTENSION hba{};
        hba.FallbackBlink[0] = c.code;
        hba.FallbackBlink[1] = c.signature;
        if (c.known) {
            hba.BlinkCode = &hba.FallbackBlink[0];
            hba.BlinkSignature = &hba.FallbackBlink[1];
        }
        EXPECT_EQ(JexI2oBlinkLED(&hba), c.expected) << c.name;
    }
    HBA_EXTENSION hba{};
    JexI2oSetBlinkLED(&hba);
    EXPECT_EQ(hba.Flags, HBA_BLINKING);
}

TEST(MaxSgElements, LeavesRoomForTheExecuteMessageHeader)
{
    // The execute message's list starts at byte 48, so a request using every
    // element still fits its inbound frame.
    struct Case {
        ULONG frame_words;
        ULONG expected;
    };
    const Case cases[] = {{16, 2}, {32, 10}, {128, 58}, {134, 61}, {140, 64}, {256, 64}, {1024, 64}, {8, 1}, {0, 1}};
    for (const Case &c : cases) {
        const ULONG elements = JexI2oMaxSgElements(c.frame_words);
        EXPECT_EQ(elements, c.expected) << "frame of " << c.frame_words << " words";
        if (c.frame_words >= 14) {
            EXPECT_LE(48 + 8 * elements, 4 * c.frame_words) << "frame of " << c.frame_words << " words";
        }
    }
}

// A log page: header, then (code, length, value bytes) parameters.
std::vector<UCHAR> LogPage(const std::vector<std::pair<USHORT, std::vector<UCHAR>>> &parameters, ULONG size = 512)
{
    std::vector<UCHAR> page(size, 0);
    page[0] = 0x33;
    ULONG at = 4;
    for (const auto &[code, value] : parameters) {
        page[at] = static_cast<UCHAR>(code >> 8);
        page[at + 1] = static_cast<UCHAR>(code);
        page[at + 3] = static_cast<UCHAR>(value.size());
        std::memcpy(&page[at + 4], value.data(), value.size());
        at += 4 + static_cast<ULONG>(value.size());
    }
    return page;
}

TEST(GetHwParameterPointer, WalksParametersInsideTheBuffer)
{
    const std::vector<UCHAR> page = LogPage({{1, {'2', '.', '0', '4'}}, {4, {0, 0, 1, 0}}, {6, {0, 0x10}}});
    const UCHAR *cache = JexI2oGetHwParameterPointer(page.data(), 512, 4);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache, page.data() + 4 + 8);
    EXPECT_EQ(JexI2oGetHwParameterPointer(page.data(), 512, 6), page.data() + 4 + 8 + 8);
    // Not there: the walk runs over zero-length parameters of code 0 to the end.
    EXPECT_EQ(JexI2oGetHwParameterPointer(page.data(), 512, 9), nullptr);
    // A length that ends before parameter 4 starts.
    EXPECT_EQ(JexI2oGetHwParameterPointer(page.data(), 12, 4), nullptr);

    // Parameters of 255 bytes run past the 512 bytes before code 4 is met.
    std::vector<UCHAR> long_page(1024, 0);
    for (ULONG at = 4; at + 4 <= 1024; at += 4 + 255) {
        long_page[at + 1] = 1;
        long_page[at + 3] = 255;
    }
    long_page[4 + 2 * 259 + 1] = 4;  // the third parameter, at 522: beyond the buffer
    EXPECT_EQ(JexI2oGetHwParameterPointer(long_page.data(), 512, 4), nullptr);
    EXPECT_EQ(JexI2oGetHwParameterPointer(long_page.data(), 1024, 4), long_page.data() + 4 + 2 * 259);
}

}  // namespace
}  // namespace jexi2o::test
