// Profile files as Windows has them: defaults, trimming and quotes, buffer
// sizes and results, enumeration, writes that keep the rest of the file, and
// WININIT.INI [Rename] with its repeated NUL keys.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/kernel32/profile_file.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

using jex::test::MachineFixture;

const char kIni[] =
    "; a comment line\r\n"
    "[Main]\r\n"
    "Version=2.31\r\n"
    "  Filecount =  3  \r\n"
    "quoted=\"  spaced  \"\r\n"
    "single='x'\r\n"
    "half=\"open\r\n"
    "empty=\r\n"
    "no equals sign\r\n"
    ";hidden=1\r\n"
    "Version=second\r\n"
    "\r\n"
    "[ Other ]\r\n"
    "key=val1\r\n"
    "[main]\r\n"
    "late=ignored\r\n";

TEST(Profile, ReadsAsWindowsDoes)
{
    MachineFixture f("nt4");
    f.Put("C:\\WINNT\\TEST.INI", kIni);
    struct Case {
        const char *section;
        const char *key;
        const char *def;
        DWORD size;
        const char *text;  // expected buffer text
        DWORD result;
    } cases[] = {
        {"Main", "Version", "NO ENTRY", 64, "2.31", 4},
        {"MAIN", "VERSION", "NO ENTRY", 64, "2.31", 4},
        {"Main", "Filecount", "NO ENTRY", 64, "3", 1},
        {"Main", "quoted", "", 64, "  spaced  ", 10},
        {"Main", "single", "", 64, "x", 1},
        {"Main", "half", "", 64, "\"open", 5},
        {"Main", "empty", "NO ENTRY", 64, "", 0},
        {"Main", "no equals sign", "NO ENTRY", 64, "NO ENTRY", 8},
        {"Main", ";hidden", "NO ENTRY", 64, "NO ENTRY", 8},
        {"Main", "missing", "NO ENTRY", 64, "NO ENTRY", 8},
        {"Main", "missing", "NO ENTRY", 5, "NO E", 4},
        {"Main", "missing", "trail   ", 64, "trail", 5},
        {"Main", "missing", nullptr, 64, "", 0},
        {"Nope", "Version", "NO ENTRY", 64, "NO ENTRY", 8},
        {"other", "key", "", 4, "val", 3},
        {"other", "key", "", 1, "", 0},
        {"Main", "Filecount", "", 3, "3", 1},
        {"Main", "late", "NO ENTRY", 64, "NO ENTRY", 8},
        {"  Main ", "  Version ", "", 64, "2.31", 4},
        {"Main\t", "Version", "NO ENTRY", 64, "NO ENTRY", 8},
    };
    for (const Case &c : cases) {
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, c.size, "test.ini");
        EXPECT_EQ(n, c.result) << c.section << "/" << c.key << " size " << c.size;
        EXPECT_STREQ(buf, c.text) << c.section << "/" << c.key << " size " << c.size;
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer: " << c.key;
    }
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(GetPrivateProfileStringA("Main", "Version", "x", buf, 0, "test.ini"), 0u);
    EXPECT_EQ(buf[0], '#') << "size 0 leaves the buffer alone";
    // A missing file reads like a file without the key.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetPrivateProfileStringA("Main", "Version", "NO ENTRY", buf, 5, "C:\\NONE\\X.INI"), 4u);
    EXPECT_STREQ(buf, "NO E");
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA) << "the default was cut";
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetPrivateProfileStringA("Main", "Version", "", buf, 8, "C:\\NONE\\X.INI"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Profile, EnumeratesSectionsAndKeys)
{
    MachineFixture f("nt4");
    f.Put("C:\\WINNT\\TEST.INI", kIni);
    struct Case {
        const char *section;
        DWORD size;
        std::string list;
        DWORD result;
    } cases[] = {
        {nullptr, 64, std::string("Main\0Other\0main\0\0", 17), 16},
        {"main", 64, std::string("Version\0Filecount\0quoted\0single\0half\0empty\0Version\0\0", 52), 51},
        {nullptr, 8, std::string("Main\0O\0\0", 8), 6},
        {"Nope", 8, std::string("\0", 1), 0},
    };
    for (const Case &c : cases) {
        char buf[80];
        std::memset(buf, '#', sizeof buf);
        DWORD n = GetPrivateProfileStringA(c.section, nullptr, "def", buf, c.size, "TEST.INI");
        EXPECT_EQ(n, c.result) << (c.section ? c.section : "(sections)") << " size " << c.size;
        EXPECT_EQ(std::string(buf, c.list.size()), c.list) << (c.section ? c.section : "(sections)");
    }
}

TEST(Profile, IntegersAsWindowsConvertsThem)
{
    MachineFixture f("nt4");
    f.Put("C:\\WINNT\\INT.INI",
          "[s]\r\nplus=+1\r\nmixed=42A94967297\r\nletter=B12\r\nminus=-1\r\nwrap0=4294967296\r\n"
          "wrap1=4294967297\r\nempty=\r\n");
    struct Case {
        const char *key;
        UINT value;
    } cases[] = {{"plus", 1},  {"mixed", 42}, {"letter", 0}, {"minus", 4294967295u},
                 {"wrap0", 0}, {"wrap1", 1},  {"empty", 77}, {"missing", 77}};
    for (const Case &c : cases) EXPECT_EQ(GetPrivateProfileIntA("s", c.key, 77, "int.ini"), c.value) << c.key;
}

TEST(Profile, WritesKeepTheRestOfTheFile)
{
    MachineFixture f("nt4");
    f.Put("C:\\WINNT\\TEST.INI", kIni);
    struct Step {
        const char *section;
        const char *key;
        const char *value;
        const char *changedLine;  // a line the file holds afterwards, or null
        const char *goneLine;     // a line the file no longer holds, or null
    } steps[] = {
        {"main", "VERSION", "2.40", "VERSION=2.40\r\n", "Version=2.31\r\n"},
        {"Main", "New", "v", "Version=second\r\nNew=v\r\n\r\n[ Other ]", nullptr},
        {"Fresh", "a", "1", "late=ignored\r\n[Fresh]\r\na=1\r\n", nullptr},
        {"MAIN", "quoted", nullptr, nullptr, "quoted="},
        {"other", nullptr, nullptr, nullptr, "[ Other ]"},
    };
    for (const Step &s : steps) {
        SetLastError(0xdeadbeef);
        EXPECT_TRUE(WritePrivateProfileStringA(s.section, s.key, s.value, "TEST.INI")) << s.section;
        const std::string text = f.Get("C:\\WINNT\\TEST.INI");
        if (s.changedLine) {
            EXPECT_NE(text.find(s.changedLine), std::string::npos) << s.section << "\n" << text;
        }
        if (s.goneLine) {
            EXPECT_EQ(text.find(s.goneLine), std::string::npos) << s.section << "\n" << text;
        }
        EXPECT_EQ(text.compare(0, 18, "; a comment line\r\n"), 0) << "lines around stay";
        EXPECT_NE(text.find("no equals sign\r\n"), std::string::npos);
        EXPECT_NE(text.find(";hidden=1\r\n"), std::string::npos);
    }

    // A null section fails and makes no file; removals make no file either.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", "NEW.INI"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(WritePrivateProfileStringA("s", "k", nullptr, "NEW.INI"));
    EXPECT_TRUE(WritePrivateProfileStringA("s", nullptr, nullptr, "NEW.INI"));
    EXPECT_EQ(f.Get("C:\\WINNT\\NEW.INI"), "<missing>");
    // The first write creates the file in the Windows directory.
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(WritePrivateProfileStringA("Main", "TimesInstalled", "1", "JEXSETUP.INI"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "as Windows leaves it after creating the file";
    EXPECT_EQ(f.Get("C:\\WINNT\\JEXSETUP.INI"), "[Main]\r\nTimesInstalled=1\r\n");
    // Full paths are taken as they are; a missing directory fails.
    EXPECT_TRUE(WritePrivateProfileStringA("a", "b", "c", "C:\\Program Files\\X.INI"));
    EXPECT_EQ(f.Get("C:\\Program Files\\x.ini"), "[a]\r\nb=c\r\n");
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA("a", "b", "c", "C:\\Missing\\X.INI"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A read-only profile file is not changed.
    ASSERT_TRUE(SetFileAttributesA("C:\\WINNT\\JEXSETUP.INI", FILE_ATTRIBUTE_READONLY));
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA("Main", "TimesInstalled", "2", "JEXSETUP.INI"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(f.Get("C:\\WINNT\\JEXSETUP.INI"), "[Main]\r\nTimesInstalled=1\r\n");
}

TEST(Profile, WininitRenameKeepsRepeatedNulKeys)
{
    MachineFixture f("win95");
    f.Put("C:\\WINDOWS\\WININIT.INI", "[Rename]\r\nNUL=C:\\OLD1.DLL\r\nNUL=C:\\OLD2.DLL\r\nC:\\A.DLL=C:\\A.NEW\r\n");
    // As the runtime update writes it: the NUL key is the first one, which
    // the write replaces; the rename is added; the second NUL line stays.
    ASSERT_TRUE(WritePrivateProfileStringA("Rename", "NUL", "C:\\WINDOWS\\SYSTEM\\MSVCRT.DLL", "C:\\WINDOWS\\WININIT.INI"));
    ASSERT_TRUE(WritePrivateProfileStringA("Rename", "C:\\WINDOWS\\SYSTEM\\MSVCRT.DLL",
                                           "C:\\WINDOWS\\SYSTEM\\MSVCRT.JEX", "C:\\WINDOWS\\WININIT.INI"));
    win32::ProfileFile file(f.Get("C:\\WINDOWS\\WININIT.INI"));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"NUL", "C:\\WINDOWS\\SYSTEM\\MSVCRT.DLL"},
        {"NUL", "C:\\OLD2.DLL"},
        {"C:\\A.DLL", "C:\\A.NEW"},
        {"C:\\WINDOWS\\SYSTEM\\MSVCRT.DLL", "C:\\WINDOWS\\SYSTEM\\MSVCRT.JEX"},
    };
    EXPECT_EQ(file.Entries("rename"), expected);
    char buf[256];
    DWORD n = GetPrivateProfileSectionA("Rename", buf, sizeof buf, "WININIT.INI");
    EXPECT_EQ(std::string(buf, 25), std::string("NUL=C:\\WINDOWS\\SYSTEM\\MSV", 25));
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(buf[n - 1], '\0');
}

}  // namespace
