// The C runtime on the machine: find first/next with DOS wildcards, text
// streams that write CR LF, the settable clock and the command runner hook.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

using jex::test::MachineFixture;

std::vector<std::string> FindAll(const char *pattern)
{
    std::vector<std::string> names;
    _finddata_t data;
    std::memset(&data, 0xAB, sizeof data);
    std::intptr_t h = _findfirst(pattern, &data);
    if (h == -1) return {"errno " + std::to_string(errno)};
    do {
        names.push_back(data.name);
    } while (_findnext(h, &data) == 0);
    EXPECT_EQ(errno, ENOENT) << pattern;
    EXPECT_EQ(_findclose(h), 0);
    return names;
}

TEST(Crt, FindFirstAndNextWithDosWildcards)
{
    MachineFixture f("nt4");
    f.MakeDir("C:\\Zoruvo");
    for (const char *name : {"JEXELOG.EXE", "jexelog.001", "JEXELOG.INI", "JEXELOG", "zoruvo.exe", "JexELog.002"}) {
        f.Put(std::string("C:\\Zoruvo\\") + name, name);
    }
    struct Case {
        const char *pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"C:\\ZORUVO\\JEXELOG.*", {"JEXELOG", "jexelog.001", "JexELog.002", "JEXELOG.EXE", "JEXELOG.INI"}},
        {"C:\\Zoruvo\\*.exe", {"JEXELOG.EXE", "zoruvo.exe"}},
        {"C:\\Zoruvo\\*.*",
         {".", "..", "JEXELOG", "jexelog.001", "JexELog.002", "JEXELOG.EXE", "JEXELOG.INI", "zoruvo.exe"}},
        {"C:\\Zoruvo\\none.*", {"errno " + std::to_string(ENOENT)}},
        {"C:\\Missing\\*.*", {"errno " + std::to_string(ENOENT)}},
        {"C:\\*.EXE", {"errno " + std::to_string(ENOENT)}},
    };
    for (const Case &c : cases) EXPECT_EQ(FindAll(c.pattern), c.names) << c.pattern;

    _finddata_t data;
    std::intptr_t h = _findfirst("C:\\Zoruvo\\zoruvo.exe", &data);
    ASSERT_NE(h, -1);
    EXPECT_EQ(data.size, 10u);
    EXPECT_EQ(data.attrib & _A_SUBDIR, 0u);
    _findclose(h);
    EXPECT_EQ(_findnext(h, &data), -1) << "a closed handle";
    EXPECT_EQ(_findclose(12345), -1);

    WIN32_FIND_DATAA fd;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(FindFirstFileA("C:\\Missing\\*", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    HANDLE fh = FindFirstFileA("C:\\Zoruvo", &fd);
    ASSERT_NE(fh, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(fd.cFileName, "Zoruvo");
    EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(FindNextFileA(fh, &fd));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(fh));
}

TEST(Crt, TextStreamsWriteCrLfAndReadLines)
{
    MachineFixture f("nt4");
    FILE *out = _fsopen("C:\\JEX_NT.INI", "w", _SH_DENYNO);
    ASSERT_NE(out, nullptr);
    std::fputs("[JEXLOGGER]\n", out);
    std::fprintf(out, "directory=%s\n", "C:\\Zoruvo");
    std::fclose(out);
    EXPECT_EQ(f.Get("C:\\JEX_NT.INI"), "[JEXLOGGER]\r\ndirectory=C:\\Zoruvo\r\n");

    f.Put("C:\\IN.TXT", std::string("one\r\ntwo\rthree\r\n\x1Ahidden\r\n"));
    FILE *in = _fsopen("C:\\in.txt", "r", _SH_DENYNO);
    ASSERT_NE(in, nullptr);
    char line[64];
    std::vector<std::string> lines;
    while (std::fgets(line, sizeof line, in) != nullptr) lines.push_back(line);
    std::fclose(in);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\rthree\n"}));

    FILE *bin = _fsopen("C:\\in.txt", "rb", _SH_DENYNO);
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(std::fgets(line, sizeof line, bin), nullptr);
    EXPECT_STREQ(line, "one\r\n");
    std::fclose(bin);

    errno = 0;
    EXPECT_EQ(_fsopen("C:\\Missing\\x.txt", "w", _SH_DENYNO), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_fsopen("C:\\x.txt", "q", _SH_DENYNO), nullptr);
}

TEST(Crt, LocalTimeFollowsTheMachineClock)
{
    MachineFixture f("nt4");
    f.machine().Settings().fixedTime = 955359000;  // Monday 10 April 2000, 09:30 UTC
    f.machine().Settings().utcOffsetMinutes = -600;  // 23:30 on Sunday, local
    __time64_t now = 0;
    EXPECT_EQ(_time64(&now), 955359000);
    const tm *t = _localtime64(&now);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tm_wday, 0);
    EXPECT_EQ(t->tm_mday, 9);
    EXPECT_EQ(t->tm_mon, 3);
    EXPECT_EQ(t->tm_year, 100);
    EXPECT_EQ(t->tm_hour, 23);
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2000);
    EXPECT_EQ(st.wDayOfWeek, 0);
}

TEST(Crt, SpawnGoesToTheRunnerOrTheLog)
{
    MachineFixture f("nt4");
    EXPECT_EQ(_spawnl(_P_WAIT, "C:\\WINNT\\system32\\cmd.exe", "cmd.exe", "/c", "SNMP -close", nullptr), 0);
    EXPECT_EQ(jex::test::ReadFileBytes(f.machine().Folder() + "/ran.log"),
              std::vector<std::uint8_t>({'c', 'm', 'd', '.', 'e', 'x', 'e', ' ', '/', 'c', ' ', 'S', 'N', 'M', 'P', ' ',
                                         '-', 'c', 'l', 'o', 's', 'e', '\n'}));
    std::string seen;
    f.machine().commandRunner = [&](const std::string &program, const std::string &line) {
        seen = program + "|" + line;
        return 7;
    };
    EXPECT_EQ(_spawnl(_P_WAIT, "C:\\WINNT\\system32\\CMD.EXE", "cmd", "/c", "dir", nullptr), 7);
    EXPECT_EQ(seen, "C:\\WINNT\\system32\\CMD.EXE|cmd /c dir");
    errno = 0;
    EXPECT_EQ(_spawnl(_P_WAIT, "C:\\NONE.EXE", "none", nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
