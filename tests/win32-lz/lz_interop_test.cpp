// SZDD both ways with independent tools: what our compressor makes expands
// byte-exact with Debian's msexpand and with libmspack; what Debian's
// mscompress makes expands byte-exact with ours. A missing tool skips the
// test and says which package brings it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/lz32/lzss_expand.h"
#include "platform/win32/lz32/szdd_compress.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/temp_dir.h"

#ifdef JEX_HAVE_LIBMSPACK
#include <mspack.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sample {
    const char *name;
    Bytes data;
};

std::vector<Sample> Samples()
{
    return {
        {"empty", {}},
        {"one byte", {'z'}},
        {"spaces", Bytes(9000, ' ')},
        {"text", jex::test::SampleText(120000)},
        {"executable", jex::test::SampleExecutable(120000)},
        {"noise", jex::test::SampleNoise(50000)},
    };
}

bool HaveTool(const char *tool)
{
    std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

int RunShell(const std::string &command)
{
    return std::system(command.c_str());
}

TEST(SzddInterop, OurFilesExpandWithMsexpand)
{
    if (!HaveTool("msexpand")) {
        GTEST_SKIP() << "msexpand not found (Debian package mscompress)";
    }
    jex::test::TempDir dir;
    for (const Sample &s : Samples()) {
        Bytes packed;
        ASSERT_TRUE(win32::lz::SzddCompress(s.data.data(), s.data.size(), 'T', packed));
        std::string in = dir.Write("ours.tx_", packed);
        std::string out = dir.File("expanded");
        ASSERT_EQ(RunShell("msexpand < '" + in + "' > '" + out + "'"), 0) << s.name;
        EXPECT_TRUE(jex::test::ReadFileBytes(out) == s.data) << s.name;
    }
}

TEST(SzddInterop, MscompressFilesExpandWithOurs)
{
    if (!HaveTool("mscompress")) {
        GTEST_SKIP() << "mscompress not found (Debian package mscompress)";
    }
    jex::test::TempDir dir;
    int n = 0;
    for (const Sample &s : Samples()) {
        // mscompress 0.4 mangles files of 1 to 15 bytes (its own msexpand
        // gets them back wrong too), so those prove nothing about us.
        if (!s.data.empty() && s.data.size() < 16) {
            continue;
        }
        // mscompress writes NAME_ beside NAME, and never over an old one.
        std::string in = dir.Write("theirs" + std::to_string(n++) + ".bin", s.data);
        ASSERT_EQ(RunShell("mscompress '" + in + "'"), 0) << s.name;
        Bytes packed = jex::test::ReadFileBytes(in + "_");
        Bytes out;
        ASSERT_EQ(win32::lz::SzddExpand(packed.data(), packed.size(), out, 1u << 30),
                  win32::lz::ExpandStatus::Ok) << s.name;
        EXPECT_TRUE(out == s.data) << s.name;

        // And through the installer's calls.
        OFSTRUCT ofs;
        std::string packedPath = in + "_";
        std::string target = dir.File("target");
        INT src = LZOpenFileA(packedPath.data(), &ofs, OF_READ);
        INT dst = LZOpenFileA(target.data(), &ofs, OF_CREATE);
        EXPECT_EQ(CopyLZFile(src, dst), static_cast<LONG>(s.data.size())) << s.name;
        LZClose(src);
        LZClose(dst);
        EXPECT_TRUE(jex::test::ReadFileBytes(target) == s.data) << s.name;
    }
}

TEST(SzddInterop, OurFilesExpandWithLibmspack)
{
#ifndef JEX_HAVE_LIBMSPACK
    GTEST_SKIP() << "built without libmspack (Debian package libmspack-dev)";
#else
    jex::test::TempDir dir;
    msszdd_decompressor *d = mspack_create_szdd_decompressor(nullptr);
    ASSERT_NE(d, nullptr);
    for (const Sample &s : Samples()) {
        Bytes packed;
        ASSERT_TRUE(win32::lz::SzddCompress(s.data.data(), s.data.size(), 'T', packed));
        std::string in = dir.Write("ours.tx_", packed);
        std::string out = dir.File("expanded");
        msszddd_header *h = d->open(d, in.c_str());
        ASSERT_NE(h, nullptr) << s.name;
        EXPECT_EQ(h->length, static_cast<off_t>(s.data.size())) << s.name;
        EXPECT_EQ(h->missing_char, 'T') << s.name;
        EXPECT_EQ(d->extract(d, h, out.c_str()), MSPACK_ERR_OK) << s.name;
        d->close(d, h);
        EXPECT_TRUE(jex::test::ReadFileBytes(out) == s.data) << s.name;
    }
    mspack_destroy_szdd_decompressor(d);
#endif
}

}  // namespace
