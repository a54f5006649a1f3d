// The LZ32 entry points on real files: expansion and plain copies through
// LZOpenFileA and CopyLZFile/LZCopy, the error codes for missing, cut-off,
// forged and unwritable files, LZRead and LZSeek, and the handle table.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "platform/win32/include/winerror.h"
#include "platform/win32/kernel32/io.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/lz32/szdd_compress.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compress(const Bytes &data)
{
    Bytes out;
    EXPECT_TRUE(win32::lz::SzddCompress(data.data(), data.size(), 'X', out));
    return out;
}

// LZOpenFileA on a path, with the OFSTRUCT poisoned first.
INT Open(const std::string &path, WORD style, OFSTRUCT *ofs = nullptr)
{
    OFSTRUCT local;
    OFSTRUCT *o = ofs ? ofs : &local;
    std::memset(o, 0xCC, sizeof(*o));
    return LZOpenFileA(const_cast<char *>(path.c_str()), o, style);
}

// Copies `from` to `to` as the installer does; returns CopyLZFile's result.
LONG CopyFile(const std::string &from, const std::string &to)
{
    INT src = Open(from, OF_READ);
    if (src < 0) {
        return src;
    }
    INT dst = Open(to, OF_CREATE);
    if (dst < 0) {
        LZClose(src);
        return dst;
    }
    LONG result = CopyLZFile(src, dst);
    LZClose(src);
    LZClose(dst);
    return result;
}

TEST(LzCopy, ExpandsCompressedAndCopiesPlainFiles)
{
    struct {
        const char *name;
        Bytes data;
        bool compress;
    } cases[] = {
        {"compressed text across read chunks", jex::test::SampleText(300000), true},
        {"compressed noise", jex::test::SampleNoise(140000), true},
        {"compressed empty file", {}, true},
        {"plain executable", jex::test::SampleExecutable(150000), false},
        {"plain file shorter than a header", {'S', 'Z', 'D', 'D'}, false},
        {"plain empty file", {}, false},
    };
    jex::test::TempDir dir;
    for (const auto &c : cases) {
        std::string src = dir.Write("source", c.compress ? Compress(c.data) : c.data);
        std::string dst = dir.File("target");
        dir.Write("target", Bytes(10, 0x77));  // truncated by OF_CREATE
        EXPECT_EQ(CopyFile(src, dst), static_cast<LONG>(c.data.size())) << c.name;
        EXPECT_TRUE(jex::test::ReadFileBytes(dst) == c.data) << c.name;
    }
}

TEST(LzOpenFile, HandlesAndOfstruct)
{
    jex::test::TempDir dir;
    std::string packed = dir.Write("a.dl_", Compress({1, 2, 3}));
    std::string plain = dir.Write("b.txt", {4, 5});

    OFSTRUCT ofs;
    INT h = Open(packed, OF_READ, &ofs);
    EXPECT_GE(h, LZ_MIN_HANDLE);
    EXPECT_EQ(ofs.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(ofs.nErrCode, 0);
    EXPECT_STREQ(ofs.szPathName, packed.c_str());
    LZClose(h);

    h = Open(plain, OF_READ | OF_SHARE_DENY_WRITE, &ofs);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, LZ_MIN_HANDLE) << "a plain file keeps its file handle";
    LZClose(h);

    // Opened for writing, even a compressed file is a plain handle.
    h = Open(packed, OF_READWRITE, &ofs);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, LZ_MIN_HANDLE);
    LZClose(h);

    SetLastError(0xdeadbeef);
    EXPECT_EQ(Open(dir.File("missing"), OF_READ, &ofs), LZERROR_BADINHANDLE);
    EXPECT_EQ(ofs.nErrCode, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(dir.File("no/such/dir"), OF_CREATE, &ofs), LZERROR_BADINHANDLE);
    EXPECT_NE(ofs.nErrCode, 0);

    EXPECT_EQ(Open(std::string(200, 'n'), OF_READ, &ofs), LZERROR_BADINHANDLE);
    EXPECT_EQ(ofs.nErrCode, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(ofs.szPathName[OFS_MAXPATHNAME - 1], '\0');

    // OF_EXIST opens and closes; OF_PARSE only fills the structure.
    EXPECT_GE(OpenFile(plain.c_str(), &ofs, OF_EXIST), 0);
    EXPECT_EQ(OpenFile(dir.File("nothing").c_str(), &ofs, OF_PARSE), 0);
    EXPECT_STREQ(ofs.szPathName, dir.File("nothing").c_str());
    EXPECT_EQ(OpenFile(plain.c_str(), &ofs, OF_DELETE), HFILE_ERROR);
    EXPECT_EQ(ofs.nErrCode, ERROR_NOT_SUPPORTED);
}

TEST(LzOpenFile, BrokenCompressedFiles)
{
    Bytes good = Compress(jex::test::SampleText(5000));
    Bytes cutHeader(good.begin(), good.begin() + 11);
    Bytes cutStream(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes modeB = good;
    modeB[8] = 'B';
    Bytes sizeTooLarge = good;
    sizeTooLarge[12] = 0x40;  // claims 4 MB more than the stream holds

    struct {
        const char *name;
        Bytes file;
        INT open;   // LZOpenFileA's result when it fails, 0 when it opens
        LONG copy;  // CopyLZFile's result when the open succeeded
    } cases[] = {
        {"cut-off header", cutHeader, LZERROR_READ, 0},
        {"unknown mode", modeB, LZERROR_UNKNOWNALG, 0},
        {"cut-off stream", cutStream, 0, LZERROR_READ},
        {"size beyond the stream", sizeTooLarge, 0, LZERROR_READ},
    };
    jex::test::TempDir dir;
    for (const auto &c : cases) {
        std::string src = dir.Write("broken", c.file);
        INT h = Open(src, OF_READ);
        if (c.open != 0) {
            EXPECT_EQ(h, c.open) << c.name;
            continue;
        }
        ASSERT_GE(h, LZ_MIN_HANDLE) << c.name;
        INT dst = Open(dir.File("out"), OF_CREATE);
        EXPECT_EQ(CopyLZFile(h, dst), c.copy) << c.name;
        // A failure sticks: the handle keeps answering it.
        char byte;
        EXPECT_EQ(LZRead(h, &byte, 1), LZERROR_READ) << c.name;
        LZClose(h);
        LZClose(dst);
    }
}

TEST(LzCopy, FullTargetIsAWriteError)
{
    jex::test::TempDir dir;
    std::string packed = dir.Write("a.ex_", Compress(jex::test::SampleText(100000)));
    std::string plain = dir.Write("b.exe", jex::test::SampleNoise(1000));
    for (const std::string &src : {packed, plain}) {
        INT s = Open(src, OF_READ);
        INT d = _open("/dev/full", _O_WRONLY | _O_BINARY);
        ASSERT_GE(s, 0);
        ASSERT_GE(d, 0) << "the test needs /dev/full";
        EXPECT_EQ(CopyLZFile(s, d), LZERROR_WRITE) << src;
        LZClose(s);
        LZClose(d);
    }
}

// Sets the largest file this process may write, for as long as it lives;
// writes beyond it fail (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

// The target fails after n bytes, for n around the copy's 64 KB chunks: the
// copy reports LZERROR_WRITE and what was written is the start of the file.
TEST(LzCopy, WriteFailingAfterNBytes)
{
    Bytes data = jex::test::SampleText(200000);
    jex::test::TempDir dir;
    std::string packed = dir.Write("a.tx_", Compress(data));
    std::string plain = dir.Write("b.txt", data);
    for (rlim_t n : {rlim_t{0}, rlim_t{1}, rlim_t{65535}, rlim_t{65536}, rlim_t{65537}, rlim_t{199999}}) {
        for (const std::string &src : {packed, plain}) {
            std::string dst = dir.File("out");
            INT s = Open(src, OF_READ);
            INT d = Open(dst, OF_CREATE);
            LONG result = 0;
            {
                FileSizeLimit limit(n);
                result = CopyLZFile(s, d);
            }
            LZClose(s);
            LZClose(d);
            EXPECT_EQ(result, LZERROR_WRITE) << src << " limit " << n;
            Bytes written = jex::test::ReadFileBytes(dst);
            EXPECT_LE(written.size(), n) << src << " limit " << n;
            EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin())) << src << " limit " << n;
        }
    }
}

TEST(LzCopy, BadHandles)
{
    jex::test::TempDir dir;
    std::string packed = dir.Write("a.ex_", Compress({1, 2, 3}));
    INT lz = Open(packed, OF_READ);
    INT out = Open(dir.File("out"), OF_CREATE);
    EXPECT_EQ(LZCopy(lz, lz), LZERROR_BADOUTHANDLE);
    EXPECT_EQ(LZCopy(lz, 9999), LZERROR_BADOUTHANDLE);
    EXPECT_EQ(LZCopy(LZ_MIN_HANDLE + MAX_LZSTATES - 1, out), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZCopy(-3, out), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZInit(9999), LZERROR_BADINHANDLE);
    char byte;
    EXPECT_EQ(LZRead(LZ_MIN_HANDLE + MAX_LZSTATES - 1, &byte, 1), LZERROR_BADINHANDLE);
    EXPECT_EQ(LZRead(lz, &byte, -1), LZERROR_BADVALUE);
    LZClose(lz);
    LZClose(out);
    EXPECT_EQ(LZRead(lz, &byte, 1), LZERROR_BADINHANDLE) << "closed handle";
}

TEST(LzInit, AllHandlesInUse)
{
    jex::test::TempDir dir;
    std::string packed = dir.Write("a.ex_", Compress({1, 2, 3}));
    std::vector<INT> handles;
    for (int i = 0; i < MAX_LZSTATES; ++i) {
        INT h = Open(packed, OF_READ);
        ASSERT_GE(h, LZ_MIN_HANDLE) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(Open(packed, OF_READ), LZERROR_GLOBALLOC);
    LZClose(handles.back());
    handles.back() = Open(packed, OF_READ);
    EXPECT_GE(handles.back(), LZ_MIN_HANDLE) << "a closed handle is free again";
    for (INT h : handles) {
        LZClose(h);
    }
}

TEST(LzReadSeek, ReadsAndSeeksInTheExpandedFile)
{
    Bytes data = jex::test::SampleText(200000);
    jex::test::TempDir dir;
    std::string packed = dir.Write("t.tx_", Compress(data));
    INT h = Open(packed, OF_READ);
    ASSERT_GE(h, LZ_MIN_HANDLE);

    std::vector<char> buf(100000);
    struct {
        LONG offset;
        INT origin;
        LONG position;  // expected result of LZSeek
        INT count;      // then read this many
    } steps[] = {
        {0, 0, 0, 10},
        {150000, 0, 150000, 100000},    // forward, read runs into the end
        {-199990, 2, 10, 5},            // back before the buffered bytes
        {65530, 1, 65545, 20},          // forward across a chunk
        {-30, 1, 65535, 1},             // back within the buffer
        {200000, 0, 200000, 10},        // at the end: reads nothing
        {-1, 0, LZERROR_BADVALUE, 0},
        {200001, 0, LZERROR_BADVALUE, 0},
        {0, 3, LZERROR_BADVALUE, 0},
    };
    LONG pos = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto &s = steps[i];
        LONG got = LZSeek(h, s.offset, s.origin);
        ASSERT_EQ(got, s.position) << "step " << i;
        if (got >= 0) {
            pos = got;
        }
        if (s.count > 0) {
            INT n = LZRead(h, buf.data(), s.count);
            INT expected = std::min<INT>(s.count, static_cast<INT>(data.size()) - pos);
            ASSERT_EQ(n, expected) << "step " << i;
            EXPECT_EQ(std::memcmp(buf.data(), data.data() + pos, static_cast<std::size_t>(n)), 0)
                << "step " << i;
            pos += n;
        }
    }
    LZClose(h);
}

TEST(LzReadSeek, PlainFile)
{
    jex::test::TempDir dir;
    std::string plain = dir.Write("p.txt", {'a', 'b', 'c', 'd'});
    INT h = Open(plain, OF_READ);
    char buf[8] = {};
    EXPECT_EQ(LZSeek(h, 2, 0), 2);
    EXPECT_EQ(LZRead(h, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(LZSeek(h, 0, 7), LZERROR_BADVALUE);
    LZClose(h);
}

}  // namespace
