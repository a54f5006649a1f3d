// System facts from the machine's settings: versions per kind, directories
// and their buffer rules, the program's path, the error mode and texts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/kernel32/kernel32.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

using jex::test::MachineFixture;

TEST(System, VersionOfEachKind)
{
    struct Case {
        const char *os;
        DWORD platform, major, minor;
        const char *windowsDir, *systemDir;
    } cases[] = {
        {"win32s", 0, 3, 10, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"nt310", 2, 3, 10, "C:\\WINNT", "C:\\WINNT\\system32"},
        {"nt351", 2, 3, 51, "C:\\WINNT", "C:\\WINNT\\system32"},
        {"nt4", 2, 4, 0, "C:\\WINNT", "C:\\WINNT\\system32"},
        {"win2000", 2, 5, 0, "C:\\WINNT", "C:\\WINNT\\system32"},
        {"win95", 1, 4, 0, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
        {"win98", 1, 4, 10, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
    };
    for (const Case &c : cases) {
        MachineFixture f(c.os);
        OSVERSIONINFOA info;
        std::memset(&info, 0xAB, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_TRUE(GetVersionExA(&info)) << c.os;
        EXPECT_EQ(info.dwPlatformId, c.platform) << c.os;
        EXPECT_EQ(info.dwMajorVersion, c.major) << c.os;
        EXPECT_EQ(info.dwMinorVersion, c.minor) << c.os;
        EXPECT_EQ(info.szCSDVersion[0], '\0') << c.os;
        char dir[128];
        EXPECT_EQ(GetWindowsDirectoryA(dir, sizeof dir), std::strlen(c.windowsDir)) << c.os;
        EXPECT_STREQ(dir, c.windowsDir) << c.os;
        EXPECT_EQ(GetSystemDirectoryA(dir, sizeof dir), std::strlen(c.systemDir)) << c.os;
        EXPECT_STREQ(dir, c.systemDir) << c.os;
        EXPECT_NE(GetFileAttributesA(c.systemDir), INVALID_FILE_ATTRIBUTES) << c.os << ": the folder exists";
    }
}

TEST(System, VersionCallCanFail)
{
    MachineFixture f("nt4");
    OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = 100;
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    f.machine().Settings().versionCallFails = true;
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_FALSE(GetVersionExA(&info));
}

TEST(System, BufferRulesOfPathsAndNames)
{
    MachineFixture f("nt4");
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetWindowsDirectoryA(buf, 8), 9u) << "too small: the size needed, NUL included";
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(GetWindowsDirectoryA(buf, 9), 8u);

    f.machine().moduleFileName = "A:\\SETUP.EXE";
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), 12u);
    EXPECT_STREQ(buf, "A:\\SETUP.EXE");
    std::memset(buf, '#', sizeof buf);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 6), "A:\\SE#");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char comspec[64];
    EXPECT_GT(GetEnvironmentVariableA("comspec", comspec, sizeof comspec), 0u);
    EXPECT_STREQ(comspec, "C:\\WINNT\\system32\\cmd.exe");
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("NOPE", comspec, sizeof comspec), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);

    EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS), 0u);
    EXPECT_EQ(SetErrorMode(0), SEM_FAILCRITICALERRORS);
}

TEST(System, FormatMessageGivesTheSystemTexts)
{
    MachineFixture f("nt4");
    struct Case {
        DWORD code;
        const char *text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process.\r\n"},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion.\r\n"},
    };
    for (const Case &c : cases) {
        LPSTR text = nullptr;
        DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, c.code, 0x400,
                                 reinterpret_cast<LPSTR>(&text), 0, nullptr);
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_EQ(n, std::strlen(c.text)) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
        EXPECT_EQ(LocalFree(text), nullptr) << c.code;
    }
    char buf[8];
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    int local = 0;
    EXPECT_EQ(LocalFree(&local), &local) << "not allocated here";
}

TEST(System, CurrentDirectoryAndFullPaths)
{
    MachineFixture f("nt4");
    char buf[64];
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 8u);
    EXPECT_STREQ(buf, "C:\\WINNT");
    EXPECT_TRUE(SetCurrentDirectoryA("c:\\winnt\\SYSTEM32"));
    GetCurrentDirectoryA(sizeof buf, buf);
    EXPECT_STREQ(buf, "C:\\WINNT\\system32") << "the case found on the disk";
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\NOWHERE"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    struct Case {
        const char *path;
        const char *full;
        const char *file;
    } cases[] = {
        {"drivers\\x.sys", "C:\\WINNT\\system32\\drivers\\x.sys", "x.sys"},
        {"..\\INF", "C:\\WINNT\\INF", "INF"},
        {"\\Zoruvo\\", "C:\\Zoruvo\\", nullptr},
        {"A:SETUP.EXE", "A:\\SETUP.EXE", "SETUP.EXE"},
        {"D:/a/./b/../c", "D:\\a\\c", "c"},
    };
    for (const Case &c : cases) {
        char *file = reinterpret_cast<char *>(1);
        EXPECT_EQ(GetFullPathNameA(c.path, sizeof buf, buf, &file), std::strlen(c.full)) << c.path;
        EXPECT_STREQ(buf, c.full) << c.path;
        if (c.file == nullptr) {
            EXPECT_EQ(file, nullptr) << c.path;
        } else {
            EXPECT_STREQ(file, c.file) << c.path;
        }
    }
}

}  // namespace
