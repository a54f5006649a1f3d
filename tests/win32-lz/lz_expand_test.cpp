// The SZDD expansion and our compressor, memory to memory: round trips over
// contents of every shape, golden streams made by an independent tool and by
// hand, and cut-off or forged input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/lz32/lzss_expand.h"
#include "platform/win32/lz32/szdd_compress.h"
#include "tests/support/sample_bytes.h"

namespace {

using win32::lz::ExpandStatus;
using Bytes = std::vector<std::uint8_t>;

Bytes FromText(const char *text)
{
    return Bytes(text, text + std::strlen(text));
}

Bytes Compress(const Bytes &data, std::uint8_t lastChar = 0)
{
    Bytes out;
    EXPECT_TRUE(win32::lz::SzddCompress(data.data(), data.size(), lastChar, out));
    return out;
}

struct RoundTripCase {
    const char *name;
    Bytes data;
};

std::vector<RoundTripCase> RoundTripCases()
{
    Bytes ramp(70000);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
    }
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"two equal bytes", {0x20, 0x20}},
        {"spaces only", Bytes(5000, ' ')},
        {"zeros, long", Bytes(200000, 0)},
        {"short text", FromText("hello hello hello world\n")},
        {"text", jex::test::SampleText(150000)},
        {"executable", jex::test::SampleExecutable(150000)},
        {"noise", jex::test::SampleNoise(70000)},
        {"ramp with far repeats", ramp},
        {"runs of every short period", [] {
             Bytes b;
             for (unsigned period = 1; period <= 20; ++period) {
                 for (unsigned i = 0; i < 97; ++i) {
                     b.push_back(static_cast<std::uint8_t>('a' + (i % period) + period));
                 }
                 b.push_back(static_cast<std::uint8_t>(period));
             }
             return b;
         }()},
        {"period 4095", [] {
             Bytes b = jex::test::SampleNoise(4095, 9);
             Bytes twice = b;
             twice.insert(twice.end(), b.begin(), b.end());
             return twice;
         }()},
        {"period 4096 (just out of reach)", [] {
             Bytes b = jex::test::SampleNoise(4096, 10);
             Bytes twice = b;
             twice.insert(twice.end(), b.begin(), b.end());
             return twice;
         }()},
    };
}

TEST(SzddRoundTrip, ExpandsToTheOriginal)
{
    for (const RoundTripCase &c : RoundTripCases()) {
        Bytes packed = Compress(c.data, 'L');
        ASSERT_GE(packed.size(), win32::lz::kSzddHeaderSize) << c.name;
        EXPECT_EQ(packed[9], 'L') << c.name;
        Bytes out;
        ASSERT_EQ(win32::lz::SzddExpand(packed.data(), packed.size(), out, 1u << 30),
                  ExpandStatus::Ok) << c.name;
        EXPECT_TRUE(out == c.data) << c.name << ": expanded " << out.size() << " bytes, expected "
                                   << c.data.size();
    }
}

TEST(SzddCompress, ShrinksRedundantDataAndBoundsNoise)
{
    Bytes text = jex::test::SampleText(100000);
    EXPECT_LT(Compress(text).size(), text.size() / 2);
    Bytes noise = jex::test::SampleNoise(100000);
    // Worst case: one control byte per eight literals.
    EXPECT_LE(Compress(noise).size(), win32::lz::kSzddHeaderSize + noise.size() + noise.size() / 8 + 1);
}

TEST(SzddCompress, CompressedNames)
{
    struct {
        const char *name;
        const char *expected;
    } cases[] = {{"MSVCRT.DLL", "MSVCRT.DL_"}, {"ZORUVO.EXE", "ZORUVO.EX_"},
                 {"jexelog.ini", "jexelog.in_"}, {"A.B", "A._"},
                 {"README", "README._"}, {"FILE.", "FILE._"}, {"dir.d/NAME", "dir.d/NAME._"}};
    for (const auto &c : cases) {
        EXPECT_EQ(win32::lz::CompressedName(c.name), c.expected) << c.name;
    }
}

// Made by Debian's mscompress from "hello hello hello world\n": an
// independent encoder, so this checks our reading of the format itself.
const Bytes kGoldenHello = {0x53, 0x5a, 0x44, 0x44, 0x88, 0xf0, 0x27, 0x33, 0x41, 0x00,
                            0x18, 0x00, 0x00, 0x00, 0xbf, 0x68, 0x65, 0x6c, 0x6c, 0x6f,
                            0x20, 0xf0, 0xf9, 0x77, 0x1f, 0x6f, 0x72, 0x6c, 0x64, 0x0a};

Bytes Header(std::uint32_t size, std::uint8_t mode = 'A')
{
    Bytes h = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, mode, 0,
               static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
               static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    return h;
}

Bytes Cut(Bytes a, std::size_t size)
{
    a.resize(size);
    return a;
}

Bytes Join(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ExpandCase {
    const char *name;
    Bytes input;
    ExpandStatus status;
    Bytes expected;
};

TEST(SzddExpand, GoldenHandMadeAndBrokenStreams)
{
    const ExpandCase cases[] = {
        {"golden from mscompress", kGoldenHello, ExpandStatus::Ok,
         FromText("hello hello hello world\n")},
        // Control 0x00: a match at position 0 of length 5 reads the window's
        // initial spaces.
        {"match into initial spaces", Join(Header(5), {0x00, 0x00, 0x02}), ExpandStatus::Ok,
         FromText("     ")},
        // Literal 'a' at 4080, then a match of 18 from 4080: overlapping copy.
        {"overlapping run", Join(Header(19), {0xFD, 'a', 0xF0, 0xFF}), ExpandStatus::Ok,
         Bytes(19, 'a')},
        // Position 4080 when the next byte goes to 4080: distance 4096, which
        // before 4096 bytes were written is still a space.
        {"distance 4096 early", Join(Header(3), {0x00, 0xF0, 0xF0}), ExpandStatus::Ok,
         FromText("   ")},
        {"stream longer than the size", Join(Header(2), {0xFF, 'x', 'y', 'z', 'w'}),
         ExpandStatus::Ok, FromText("xy")},
        {"match past the size is cut", Join(Header(4), {0xFD, 'q', 0xF0, 0xFF}), ExpandStatus::Ok,
         FromText("qqqq")},
        {"empty stream, size 0", Header(0), ExpandStatus::Ok, {}},
        {"not SZDD", FromText("MZ plain program"), ExpandStatus::NotSzdd, {}},
        {"magic only", Cut(Header(1), 8), ExpandStatus::Truncated, {}},
        {"header cut at 13", Cut(Header(1), 13), ExpandStatus::Truncated, {}},
        {"unknown mode", Join(Header(1, 'B'), {0xFF, 'x'}), ExpandStatus::UnknownMode, {}},
        {"no stream", Header(1), ExpandStatus::Truncated, {}},
        {"literal missing", Join(Header(2), {0xFF, 'x'}), ExpandStatus::Truncated, {}},
        {"half a match", Join(Header(3), {0x00, 0xF0}), ExpandStatus::Truncated, {}},
        {"size claims more", Join(Header(1000), {0xFF, 'a', 'b'}), ExpandStatus::Truncated, {}},
        {"size above the limit", Join(Header(0xFFFFFFF0u), {0xFF, 'a'}), ExpandStatus::TooLarge, {}},
    };
    for (const ExpandCase &c : cases) {
        Bytes out = {0xEE};
        ExpandStatus status = win32::lz::SzddExpand(c.input.data(), c.input.size(), out, 1u << 20);
        EXPECT_EQ(status, c.status) << c.name;
        if (c.status == ExpandStatus::Ok) {
            EXPECT_TRUE(out == c.expected) << c.name;
        }
    }
}

// Every cut of a real stream fails cleanly (and under the sanitizers proves
// that no byte past the input is read).
TEST(SzddExpand, EveryCutOfAStreamIsTruncated)
{
    Bytes data = jex::test::SampleExecutable(3000);
    Bytes packed = Compress(data);
    for (std::size_t cut = 0; cut < packed.size(); ++cut) {
        Bytes piece(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes out;
        ExpandStatus status = win32::lz::SzddExpand(piece.data(), piece.size(), out, 1u << 20);
        ExpandStatus expected = cut < 8 ? ExpandStatus::NotSzdd : ExpandStatus::Truncated;
        ASSERT_EQ(status, expected) << "cut at " << cut;
    }
}

TEST(SzddExpand, IntoTooSmallABuffer)
{
    Bytes packed = Compress(FromText("abcdefgh"));
    std::uint8_t out[8 + win32::lz::kExpandSlack - 1];
    std::size_t expanded = 99;
    EXPECT_EQ(win32::lz::SzddExpandInto(packed.data(), packed.size(), out, sizeof(out), expanded),
              ExpandStatus::TooLarge);
    EXPECT_EQ(expanded, 99u);
}

}  // namespace
