// Expanding a file of the system whole or not at all: the old file stays
// when the new one cannot be written in full or moved in, and no scratch
// file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/kernel32/io.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/lz32/szdd_compress.h"
#include "platform/win32/machine/fault_plan.h"
#include "setup/engine/expand_file.h"
#include "tests/win32-files/machine_fixture.h"

namespace jex::test {
namespace {

// The names of the files matching `pattern`, sorted.
std::vector<std::string> FilesIn(const char *pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExpandFileWhole, ReplacesOnlyWithAWholeFile)
{
    struct Case {
        const char *name;
        bool sourceThere;
        bool targetReadOnly;
        bool targetHeld;         // by a running program
        std::uint64_t failDisk;  // the disk operation made to fail, 0 for none
        LONG result;
        const char *target;      // the target's bytes afterwards
    } cases[] = {
        {"replaced", true, false, false, 0, 9, "new bytes"},
        {"drive full for the scratch file", true, false, false, 1, LZERROR_WRITE, "old"},
        {"drive full while writing it", true, false, false, 2, LZERROR_WRITE, "old"},
        {"read-only target", true, true, false, 0, LZERROR_BADOUTHANDLE, "old"},
        {"target in use", true, false, true, 0, LZERROR_BADOUTHANDLE, "old"},
        {"no source", false, false, false, 0, LZERROR_BADINHANDLE, "old"},
    };
    for (const Case &c : cases) {
        MachineFixture f("nt4");
        if (c.sourceThere) f.Put("C:\\new.bin", "new bytes");
        f.Put("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys", "old");
        if (c.targetReadOnly) SetFileAttributesA("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys", FILE_ATTRIBUTE_READONLY);
        if (c.targetHeld) {
            ASSERT_TRUE(f.machine().HoldFile("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys")) << c.name;
        }
        win32::FaultsOf(f.machine()).Arm(win32::FaultKind::Disk, c.failDisk);
        EXPECT_EQ(ExpandFileWhole("C:\\new.bin", "C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys"), c.result) << c.name;
        EXPECT_EQ(f.Get("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys"), c.target) << c.name;
        EXPECT_EQ(f.Get("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sy$"), "<missing>") << c.name;
        EXPECT_EQ(f.Get("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sy~"), "<missing>") << c.name;
        if (c.targetHeld) {
            EXPECT_FALSE(DeleteFileA("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys"))
                << "still held under its name";
        }
    }
}

// The new file is whole but cannot be moved in: another program (a virus
// scanner, say) opens it the moment the old target is first deleted or
// renamed, so the rename onto the target's name fails as a sharing
// violation. The fault plan counts no rename on one drive, so the machine's
// trace is the hook. The old target must stay, with its bytes, and no
// other copy of it be left beside it.
TEST(ExpandFileWhole, TheOldFileStaysWhenTheNewOneCannotMoveIn)
{
    const std::string target = "C:\\JEX\\jexi2o.sys";
    const std::string scratch = "C:\\JEX\\jexi2o.sy$";
    for (const char *os : {"nt4", "win95", "win98"}) {
        MachineFixture f(os);
        f.MakeDir("C:\\JEX");
        f.Put("C:\\new.bin", "new bytes");
        f.Put(target, "old");
        int held = -1;
        f.machine().trace = [&](const std::string &event, const std::string &detail) {
            const bool touchesTarget =
                (event == "file.delete" && detail == target) ||
                (event == "file.move" && detail.compare(0, target.size() + 1, target + " ") == 0);
            if (held < 0 && touchesTarget) held = _open(scratch.c_str(), _O_RDONLY);
        };
        EXPECT_EQ(ExpandFileWhole("C:\\new.bin", target.c_str()), LZERROR_BADOUTHANDLE) << os;
        f.machine().trace = nullptr;
        EXPECT_GE(held, 0) << os << ": the scratch file was never opened";
        if (held >= 0) _close(held);
        EXPECT_EQ(f.Get(target), "old") << os;
        // Only the target and the scratch file the other program held.
        EXPECT_EQ(FilesIn("C:\\JEX\\*"), (std::vector<std::string>{"jexi2o.sy$", "jexi2o.sys"}))
            << os;
    }
}

TEST(ExpandFile, ADriveTooFullToCreateTheTargetIsAFullDrive)
{
    MachineFixture f("nt4");
    f.Put("C:\\new.bin", "new bytes");
    win32::FaultsOf(f.machine()).Arm(win32::FaultKind::Disk, 1);
    EXPECT_EQ(ExpandFile("C:\\new.bin", "C:\\out.bin"), LZERROR_WRITE);
    EXPECT_EQ(f.Get("C:\\out.bin"), "<missing>");
}

// A compressed source that ends early expands to part of the file: the
// expansion fails and leaves no target behind.
TEST(ExpandFile, ACutOffCompressedSourceLeavesNoTarget)
{
    MachineFixture f("nt4");
    const std::vector<std::uint8_t> data(3000, 'j');
    std::vector<std::uint8_t> packed;
    ASSERT_TRUE(win32::lz::SzddCompress(data.data(), data.size(), 's', packed));
    ASSERT_GT(packed.size(), 20u);
    f.Put("C:\\new.sy_", std::string(packed.begin(), packed.begin() + 20));
    f.Put("C:\\whole.sy_", std::string(packed.begin(), packed.end()));
    EXPECT_LT(ExpandFile("C:\\new.sy_", "C:\\out.sys"), 0);
    EXPECT_EQ(f.Get("C:\\out.sys"), "<missing>");
    EXPECT_EQ(ExpandFile("C:\\whole.sy_", "C:\\out.sys"), 3000);
    EXPECT_EQ(f.Get("C:\\out.sys"), std::string(3000, 'j'));
}

}  // namespace
}  // namespace jex::test
