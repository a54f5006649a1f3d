// The next start of a machine carries out the replacements scheduled for
// it: WININIT.INI [Rename] on Windows 95/98, PendingFileRenameOperations on
// NT, each in its order, the failures reported and the rest done.
#include <gtest/gtest.h>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/restart.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

using jex::test::MachineFixture;

TEST(Restart, NtCarriesOutPendingRenames)
{
    MachineFixture f("nt4");
    f.Put("C:\\WINNT\\system32\\MSVCRT.DLL", "old");
    f.Put("C:\\WINNT\\system32\\MSVCRT.JEX", "new");
    f.Put("C:\\KEEP.TXT", "keep");
    f.Put("C:\\OTHER.TXT", "other");
    ASSERT_TRUE(f.machine().HoldFile("C:\\WINNT\\system32\\MSVCRT.DLL"));
    ASSERT_TRUE(MoveFileExA("C:\\WINNT\\system32\\MSVCRT.DLL", nullptr, 5));
    ASSERT_TRUE(MoveFileExA("C:\\WINNT\\system32\\MSVCRT.JEX", "C:\\WINNT\\system32\\MSVCRT.DLL", 5));
    ASSERT_TRUE(MoveFileExA("C:\\OTHER.TXT", "C:\\KEEP.TXT", MOVEFILE_DELAY_UNTIL_REBOOT));  // no replace
    ASSERT_TRUE(MoveFileExA("C:\\GONE.TXT", nullptr, 5));

    win32::RestartReport r = win32::RestartMachine(f.machine());
    EXPECT_EQ(f.Get("C:\\WINNT\\system32\\MSVCRT.DLL"), "new");
    EXPECT_EQ(f.Get("C:\\WINNT\\system32\\MSVCRT.JEX"), "<missing>");
    EXPECT_EQ(f.Get("C:\\KEEP.TXT"), "keep") << "a rename without replace keeps an existing target";
    EXPECT_EQ(r.done.size(), 2u);
    EXPECT_EQ(r.failed, (std::vector<std::string>{"rename C:\\OTHER.TXT to C:\\KEEP.TXT", "delete C:\\GONE.TXT"}));
    win32::RegKey *sm = f.machine().Registry().FindByName(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager");
    ASSERT_NE(sm, nullptr);
    EXPECT_EQ(sm->FindValue("PendingFileRenameOperations"), nullptr);
}

TEST(Restart, Windows95RunsWininitRename)
{
    MachineFixture f("win95");
    f.Put("C:\\WINDOWS\\SYSTEM\\MSVCRT.DLL", "old crt");
    f.Put("C:\\WINDOWS\\SYSTEM\\MSVCRT.JEX", "new crt");
    f.Put("C:\\WINDOWS\\SYSTEM\\MSVCIRT.DLL", "old irt");
    f.Put("C:\\WINDOWS\\SYSTEM\\MSVCIRT.JEX", "new irt");
    f.Put("C:\\WINDOWS\\WININIT.INI", "[Other]\r\nk=v\r\n");
    // As the runtime update schedules both libraries.
    const char *ini = "C:\\WINDOWS\\WININIT.INI";
    for (const char *n : {"MSVCRT", "MSVCIRT"}) {
        const std::string dll = std::string("C:\\WINDOWS\\SYSTEM\\") + n + ".DLL";
        const std::string jex = std::string("C:\\WINDOWS\\SYSTEM\\") + n + ".JEX";
        ASSERT_TRUE(WritePrivateProfileStringA("Rename", "NUL", dll.c_str(), ini));
        ASSERT_TRUE(WritePrivateProfileStringA("Rename", dll.c_str(), jex.c_str(), ini));
    }
    win32::RestartReport r = win32::RestartMachine(f.machine());
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    EXPECT_EQ(f.Get("C:\\WINDOWS\\SYSTEM\\MSVCRT.DLL"), "new crt");
    EXPECT_EQ(f.Get("C:\\WINDOWS\\SYSTEM\\MSVCIRT.DLL"), "new irt");
    EXPECT_EQ(f.Get("C:\\WINDOWS\\SYSTEM\\MSVCRT.JEX"), "<missing>");
    EXPECT_EQ(f.Get(ini), "[Other]\r\nk=v\r\n");
    // A second restart has nothing left to do.
    EXPECT_TRUE(win32::RestartMachine(f.machine()).done.empty());
}

}  // namespace
