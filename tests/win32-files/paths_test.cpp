// Windows paths on the machine: drive mapping, names without regard to case
// (keeping the host's case), device names, relative paths, syntax errors,
// and removable drives holding one disk of a medium at a time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/win32/include/winerror.h"
#include "platform/win32/machine/windows_path.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

using jex::test::MachineFixture;

TEST(Paths, ResolveAsWindowsDoes)
{
    MachineFixture f("nt4");
    f.MakeDir("C:\\Zoruvo");
    f.Put("C:\\Zoruvo\\ReadMe.Txt", "hello");
    f.machine().currentDirectory = "C:\\Zoruvo";
    struct Case {
        const char *path;
        DWORD error;
        const char *full;  // expected full path when not null
        bool device;
        bool directory;
    } cases[] = {
        {"c:\\winnt\\SYSTEM32\\drivers", 0, "C:\\WINNT\\system32\\DRIVERS", false, true},
        {"C:/WINNT/system32", 0, "C:\\WINNT\\system32", false, true},
        {"C:\\ZORUVO\\README.TXT", 0, "C:\\Zoruvo\\ReadMe.Txt", false, false},
        {"C:\\Zoruvo\\ReadMe.Txt.", 0, "C:\\Zoruvo\\ReadMe.Txt", false, false},
        {"C:\\Zoruvo\\..\\zoruvo\\.\\readme.txt", 0, "C:\\Zoruvo\\ReadMe.Txt", false, false},
        {"readme.txt", 0, "C:\\Zoruvo\\ReadMe.Txt", false, false},
        {"\\WINNT", 0, "C:\\WINNT", false, true},
        {"C:\\..\\..\\WINNT", 0, "C:\\WINNT", false, true},  // ".." stops at the root, inside the drive
        {"C:", 0, "C:\\Zoruvo", false, true},
        {"C:\\", 0, "C:\\", false, true},
        {"C:\\Zoruvo\\New File.TXT", ERROR_FILE_NOT_FOUND, "C:\\Zoruvo\\New File.TXT", false, false},
        {"C:\\Missing\\NEW.TXT", ERROR_PATH_NOT_FOUND, nullptr, false, false},
        {"C:\\Zoruvo\\ReadMe.Txt\\x", ERROR_PATH_NOT_FOUND, nullptr, false, false},
        {"C:\\Zoruvo\\NUL", 0, "C:\\Zoruvo\\NUL", true, false},
        {"C:\\ZORUVO\\nul.txt", 0, "C:\\Zoruvo\\nul.txt", true, false},
        {"C:\\Zoruvo\\com1", 0, "C:\\Zoruvo\\com1", true, false},
        {"C:\\Missing\\NUL", ERROR_PATH_NOT_FOUND, nullptr, false, false},
        {"C:\\Zoruvo\\NULL", ERROR_FILE_NOT_FOUND, nullptr, false, false},
        {"Q:\\SETUP.EXE", ERROR_PATH_NOT_FOUND, nullptr, false, false},
        {"A:\\SETUP.EXE", ERROR_NOT_READY, nullptr, false, false},
        {"C:\\Zoruvo\\a|b", ERROR_INVALID_NAME, nullptr, false, false},
        {"C:\\Zoruvo\\*.txt", ERROR_INVALID_NAME, nullptr, false, false},
        {"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND, nullptr, false, false},
        {"", ERROR_BAD_PATHNAME, nullptr, false, false},
    };
    for (const Case &c : cases) {
        win32::PathInfo info = f.machine().Resolve(c.path);
        EXPECT_EQ(info.error, c.error) << c.path;
        if (c.full != nullptr) {
            EXPECT_EQ(info.full, c.full) << c.path;
        }
        EXPECT_EQ(info.device, c.device) << c.path;
        if (c.error == 0) {
            EXPECT_EQ(info.directory, c.directory) << c.path;
        }
    }
    // A name that does not exist keeps the case it was given on the host.
    EXPECT_EQ(f.machine().Resolve("c:\\zoruvo\\New.Txt").host, f.Host("C:\\Zoruvo") + "/New.Txt");
}

TEST(Paths, RemovableDriveHoldsOneDiskAtATime)
{
    MachineFixture f("win95");
    const std::string medium = f.MakeMedium(2);
    std::string error;
    ASSERT_TRUE(f.machine().InsertDisk('a', medium, 1, error)) << error;
    EXPECT_TRUE(f.machine().Resolve("A:\\disk1.tag").Exists());
    EXPECT_EQ(f.machine().Resolve("A:\\DISK2.TAG").error, ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(f.machine().InsertDisk('A', medium, 2, error)) << error;
    EXPECT_EQ(f.machine().Resolve("A:\\DISK1.TAG").error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(f.machine().Resolve("A:\\DISK2.TAG").Exists());

    EXPECT_FALSE(f.machine().InsertDisk('A', medium, 3, error)) << "disk 3 does not exist";
    EXPECT_TRUE(f.machine().Resolve("A:\\DISK2.TAG").Exists()) << "a failed insert keeps the disk";
    EXPECT_FALSE(f.machine().InsertDisk('C', medium, 1, error)) << "C: is fixed";

    // A medium the settings file cannot hold (its name is not UTF-8, or the
    // disk number is past 999) is refused, and the machine still opens.
    const std::string odd = medium + "\xE9";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((odd + "/disk1").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((medium + "/disk1000").c_str(), 0755), 0);
    EXPECT_FALSE(f.machine().InsertDisk('A', odd, 1, error));
    EXPECT_NE(error.find("would not read back"), std::string::npos) << error;
    EXPECT_FALSE(f.machine().InsertDisk('A', medium, 1000, error));
    EXPECT_TRUE(f.machine().Resolve("A:\\DISK2.TAG").Exists()) << "a refused insert keeps the disk";

    // The inserted disk is part of the saved settings.
    std::unique_ptr<win32::Machine> again = win32::Machine::Open(f.machine().Folder(), error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(again->Resolve("A:\\DISK2.TAG").Exists());

    ASSERT_TRUE(f.machine().InsertDisk('A', "", 0, error)) << error;
    EXPECT_EQ(f.machine().Resolve("A:\\DISK2.TAG").error, ERROR_NOT_READY);
}

TEST(Paths, WildcardsFollowDos)
{
    struct Case {
        const char *pattern;
        const char *name;
        bool match;
    } cases[] = {
        {"JEXELOG.*", "jexelog.001", true}, {"JEXELOG.*", "JEXELOG", true},   {"JEXELOG.*", "JEXELOGX.1", false},
        {"*.*", "README", true},            {"*", ".", true},                 {"*.TXT", "a.txt", true},
        {"*.TXT", "a.txt.bak", false},      {"A?C", "abc", true},             {"A?C", "ac", false},
        {"*.", "README", true},             {"*.", "README.TXT", false},      {"J*G.*", "jexelog.ini", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(win32::MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

}  // namespace
