// LZ expansion on a simulated machine's drives: Windows paths, a full drive
// and a read-only target behave as they do on Windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/include/winerror.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/lz32/szdd_compress.h"
#include "tests/support/sample_bytes.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

std::string Compressed(const std::vector<std::uint8_t> &plain)
{
    std::vector<std::uint8_t> packed;
    EXPECT_TRUE(win32::lz::SzddCompress(plain.data(), plain.size(), 'E', packed));
    return std::string(packed.begin(), packed.end());
}

// Expands `source` into `target` with LZOpenFileA and LZCopy; returns what
// LZCopy answered, or the failing open's code.
LONG Expand(const char *source, const char *target)
{
    OFSTRUCT in{}, out{};
    INT src = LZOpenFileA(const_cast<LPSTR>(source), &in, OF_READ);
    if (src < 0) {
        return src;
    }
    INT dst = LZOpenFileA(const_cast<LPSTR>(target), &out, OF_CREATE);
    if (dst < 0) {
        LZClose(src);
        return dst;
    }
    LONG result = LZCopy(src, dst);
    LZClose(src);
    LZClose(dst);
    return result;
}

TEST(LzOnMachine, ExpandsBetweenWindowsPathsWithoutRegardToCase)
{
    jex::test::MachineFixture f("nt4");
    const std::vector<std::uint8_t> plain = jex::test::SampleExecutable(20000, 3);
    f.MakeDir("C:\\Medium");
    f.Put("C:\\Medium\\ZORUVO.EX_", Compressed(plain));

    EXPECT_EQ(Expand("c:\\medium\\zoruvo.ex_", "C:\\ZORUVO.EXE"), static_cast<LONG>(plain.size()));
    EXPECT_EQ(f.Get("C:\\ZORUVO.EXE"), std::string(plain.begin(), plain.end()));
}

TEST(LzOnMachine, FullDriveIsAWriteErrorAndReadOnlyTargetRefusesTheOpen)
{
    jex::test::MachineFixture f("nt4");
    const std::vector<std::uint8_t> plain = jex::test::SampleText(64 * 1024, 4);
    f.MakeDir("C:\\Medium");
    f.Put("C:\\Medium\\README.TX_", Compressed(plain));

    // Leave C: with far less room than the expanded file needs.
    win32::DriveSettings *c = f.machine().Settings().FindDrive('C');
    c->sectorsPerCluster = 1;
    c->totalClusters = 100;
    f.machine().ForgetUsage('C');
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
    ASSERT_LT(std::uint64_t{freeClusters} * bps, plain.size());

    EXPECT_EQ(Expand("C:\\Medium\\README.TX_", "C:\\README.TXT"), LZERROR_WRITE);

    // A read-only target cannot be opened for creation at all.
    c->totalClusters = 100000;
    f.machine().ForgetUsage('C');
    f.Put("C:\\LOCKED.TXT", "old");
    ASSERT_TRUE(SetFileAttributesA("C:\\LOCKED.TXT", FILE_ATTRIBUTE_READONLY));
    OFSTRUCT ofs{};
    SetLastError(0xdeadbeef);
    EXPECT_EQ(LZOpenFileA(const_cast<LPSTR>("C:\\LOCKED.TXT"), &ofs, OF_CREATE), LZERROR_BADINHANDLE);
    EXPECT_EQ(ofs.nErrCode, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(f.Get("C:\\LOCKED.TXT"), "old");
}

}  // namespace
