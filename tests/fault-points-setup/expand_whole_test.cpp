// Expanding a file of the system whole or not at all: the old file stays
// when the new one cannot be written in full, and no scratch file is left.
#include <gtest/gtest.h>

#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/machine/fault_plan.h"
#include "setup/engine/expand_file.h"
#include "tests/win32-files/machine_fixture.h"

namespace jex::test {
namespace {

TEST(ExpandFileWhole, ReplacesOnlyWithAWholeFile)
{
    struct Case {
        const char *name;
        bool sourceThere;
        bool targetReadOnly;
        std::uint64_t failDisk;  // the disk operation made to fail, 0 for none
        LONG result;
        const char *target;      // the target's bytes afterwards
    } cases[] = {
        {"replaced", true, false, 0, 9, "new bytes"},
        {"drive full for the scratch file", true, false, 1, LZERROR_WRITE, "old"},
        {"drive full while writing it", true, false, 2, LZERROR_WRITE, "old"},
        {"read-only target", true, true, 0, LZERROR_BADOUTHANDLE, "old"},
        {"no source", false, false, 0, LZERROR_BADINHANDLE, "old"},
    };
    for (const Case &c : cases) {
        MachineFixture f("nt4");
        if (c.sourceThere) f.Put("C:\\new.bin", "new bytes");
        f.Put("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys", "old");
        if (c.targetReadOnly) SetFileAttributesA("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys", FILE_ATTRIBUTE_READONLY);
        win32::FaultsOf(f.machine()).Arm(win32::FaultKind::Disk, c.failDisk);
        EXPECT_EQ(ExpandFileWhole("C:\\new.bin", "C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys"), c.result) << c.name;
        EXPECT_EQ(f.Get("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys"), c.target) << c.name;
        EXPECT_EQ(f.Get("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sy$"), "<missing>") << c.name;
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

}  // namespace
}  // namespace jex::test
