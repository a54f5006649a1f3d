// The setup script reader: the [Main] section into the file table, and the
// scripts it refuses before anything changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/automation/session.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/desktop.h"
#include "setup/engine/install_history.h"
#include "setup/engine/setup_script.h"
#include "tests/setup-engine/setup_machine.h"

namespace {

using jex::test::SetupMachine;
using win32::automation::Session;
using win32::automation::Shown;

struct Line {
    int disk;
    const char *source;
    const char *target;
    int size;
};

struct ScriptCase {
    const char *name;
    const char *script;  // null: no script file
    bool accepted;
    std::vector<Line> lines;
};

// Runs ReadSetupScript with a desktop; a refusal must show the warning of
// `scriptName`, which is answered. Returns the result.
int RunReader(const char *caseName, bool accepted, const char *scriptName)
{
    win32::Desktop desktop;
    Session session(desktop);
    session.Start([] { return ReadSetupScript(); });
    std::string error;
    if (!accepted) {
        const std::string text = std::string("File ") + scriptName + " missing or invalid.\n\nSetup cannot continue.";
        EXPECT_TRUE(session.WaitForMessageBox(text, error)) << caseName << ": " << error;
        Shown shown;
        EXPECT_TRUE(session.Current(shown, error)) << caseName << ": " << error;
        EXPECT_EQ(shown.title, "Error") << caseName;
        EXPECT_EQ(shown.text, text) << caseName;
        EXPECT_EQ(shown.boxType & MB_ICONMASK, MB_ICONWARNING) << caseName;
        EXPECT_TRUE(session.Answer(IDOK, error)) << caseName << ": " << error;
    }
    int result = -1;
    EXPECT_TRUE(session.WaitForEnd(result, error)) << caseName << ": " << error;
    return result;
}

std::string TenLines()
{
    std::string s;
    for (int k = 1; k <= 11; ++k) s += "file" + std::to_string(k) + "=1 F" + std::to_string(k) + " T" + std::to_string(k) + " 10\r\n";
    return s;
}

TEST(SetupScript, FileLinesAndRefusals)
{
    const std::vector<ScriptCase> cases = {
        {"one file", "[Main]\r\nVersion=2.31\r\nFilecount=1\r\nfile1=1 ZORUVO.EXE ZORUVO.EXE 1024\r\n", true,
         {{1, "ZORUVO.EXE", "ZORUVO.EXE", 1024}}},
        {"Filecount 3 with two lines",
         "[Main]\r\nFilecount=3\r\nfile1=1 A.EX_ A.EXE 100\r\nfile2=2 B.DL_ B.DLL 200\r\n", true,
         {{1, "A.EX_", "A.EXE", 100}, {2, "B.DL_", "B.DLL", 200}}},
        {"commas", "[Main]\r\nFilecount=1\r\nfile1=2,SETUP.DL_,SETUP.DLL,1024\r\n", true,
         {{2, "SETUP.DL_", "SETUP.DLL", 1024}}},
        {"blanks", "[Main]\r\nFilecount=1\r\nfile1=2 SETUP.DL_ SETUP.DLL 1024\r\n", true,
         {{2, "SETUP.DL_", "SETUP.DLL", 1024}}},
        {"runs of both and a fifth field", "[Main]\r\nFilecount=1\r\nfile1=2 ,, SETUP.DL_, ,SETUP.DLL  1024 extra\r\n",
         true, {{2, "SETUP.DL_", "SETUP.DLL", 1024}}},
        {"name in a subdirectory", "[Main]\r\nFilecount=1\r\nfile1=1 SUB\\A.EX_ A.EXE 5\r\n", true,
         {{1, "SUB\\A.EX_", "A.EXE", 5}}},
        {"no script", nullptr, false, {}},
        {"no Filecount", "[Main]\r\nVersion=2.31\r\nfile1=1 A A 1\r\n", false, {}},
        {"Filecount 0", "[Main]\r\nFilecount=0\r\nfile1=1 A A 1\r\n", false, {}},
        {"Filecount 65", "[Main]\r\nFilecount=65\r\nfile1=1 A A 1\r\n", false, {}},
        {"Filecount -1", "[Main]\r\nFilecount=-1\r\nfile1=1 A A 1\r\n", false, {}},
        {"Filecount not a number", "[Main]\r\nFilecount=x5\r\nfile1=1 A A 1\r\n", false, {}},
        {"three fields", "[Main]\r\nFilecount=2\r\nfile1=1 A A 1\r\nfile2=1 B B\r\n", false, {}},
        {"target above the directory", "[Main]\r\nFilecount=1\r\nfile1=1 A ..\\EVIL.EXE 1\r\n", false, {}},
        {"target in a parent part", "[Main]\r\nFilecount=1\r\nfile1=1 A SUB\\..\\..\\EVIL.EXE 1\r\n", false, {}},
        {"target with a drive", "[Main]\r\nFilecount=1\r\nfile1=1 A C:\\EVIL.EXE 1\r\n", false, {}},
        {"target from the root", "[Main]\r\nFilecount=1\r\nfile1=1 A \\EVIL.EXE 1\r\n", false, {}},
        {"source with a drive", "[Main]\r\nFilecount=1\r\nfile1=1 C:\\WINNT\\X A 1\r\n", false, {}},
        {"negative size", "[Main]\r\nFilecount=1\r\nfile1=1 A A -5\r\n", false, {}},
    };
    for (const ScriptCase &c : cases) {
        SetupMachine m("nt4");
        if (c.script != nullptr) m.Put(gSetup.scriptPath, c.script);
        // A record whose program is gone: the verification drops it, a
        // refused script leaves it.
        WritePrivateProfileStringA("Main", "TimesInstalled", "1", gSetup.historyPath);
        WritePrivateProfileStringA("Main", "number1", "C:\\GONE", gSetup.historyPath);
        gSetup.fileCount = 7;
        std::strcpy(gSetup.versionText, "poi");
        EXPECT_EQ(RunReader(c.name, c.accepted, "SETUP.INI"), c.accepted ? 1 : 0) << c.name;
        EXPECT_EQ(GetRecordCount(), c.accepted ? 0 : 1) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(gSetup.fileCount, 7) << c.name << ": the file table changed";
            EXPECT_STREQ(gSetup.versionText, "poi") << c.name << ": the version changed";
            continue;
        }
        ASSERT_EQ(gSetup.fileCount, static_cast<int>(c.lines.size())) << c.name;
        DWORD total = 0;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const FILE_ENTRY &e = gSetup.fileTable[i];
            EXPECT_EQ(e.diskNumber, c.lines[i].disk) << c.name << " line " << i + 1;
            EXPECT_STREQ(e.sourceName, c.lines[i].source) << c.name << " line " << i + 1;
            EXPECT_STREQ(e.targetName, c.lines[i].target) << c.name << " line " << i + 1;
            EXPECT_EQ(e.fileSize, c.lines[i].size) << c.name << " line " << i + 1;
            total += static_cast<DWORD>(c.lines[i].size);
        }
        EXPECT_EQ(gSetup.bytesRequired, total) << c.name;
    }
}

TEST(SetupScript, FilecountOf100ReadsAsTen)
{
    SetupMachine m("nt4");
    m.Put(gSetup.scriptPath, "[Main]\r\nVersion=2.31\r\nFilecount=100\r\n" + TenLines());
    EXPECT_EQ(RunReader("Filecount=100", true, "SETUP.INI"), 1);
    EXPECT_EQ(gSetup.fileCount, 10);
    EXPECT_STREQ(gSetup.fileTable[9].targetName, "T10");
    EXPECT_EQ(gSetup.bytesRequired, 100u);
}

TEST(SetupScript, VersionIsCutToFourCharacters)
{
    struct Case {
        const char *version;  // null: no key
        const char *expected;
    };
    const Case cases[] = {{"2.31", "2.31"}, {"2.31b", "2.31"}, {nullptr, "NO E"}};
    for (const Case &c : cases) {
        SetupMachine m("nt4");
        std::string script = "[Main]\r\n";
        if (c.version != nullptr) script += std::string("Version=") + c.version + "\r\n";
        m.Put(gSetup.scriptPath, script + "Filecount=1\r\nfile1=1 A A 1\r\n");
        EXPECT_EQ(RunReader(c.expected, true, "SETUP.INI"), 1);
        EXPECT_STREQ(gSetup.versionText, c.expected);
    }
}

TEST(SetupScript, Windows98ReadsSetup95)
{
    SetupMachine m("win98");
    m.Put("C:\\MEDIUM\\SETUP.INI", "[Main]\r\nFilecount=1\r\nfile1=1 A A 1\r\n");
    EXPECT_EQ(RunReader("SETUP95.INI missing", false, "SETUP95.INI"), 0);
    m.Put("C:\\MEDIUM\\SETUP95.INI", "[Main]\r\nFilecount=1\r\nfile1=1 B B 1\r\n");
    EXPECT_EQ(RunReader("SETUP95.INI present", true, "SETUP95.INI"), 1);
    EXPECT_STREQ(gSetup.fileTable[0].targetName, "B");
}

// The uninstaller reads no script; it only verifies the history.
TEST(SetupScript, UninstallModeOnlyVerifies)
{
    SetupMachine m("nt4");
    gSetup.setupMode = SETUP_MODE_UNINSTALL;
    WritePrivateProfileStringA("Main", "TimesInstalled", "1", gSetup.historyPath);
    WritePrivateProfileStringA("Main", "number1", "C:\\GONE", gSetup.historyPath);
    EXPECT_EQ(RunReader("uninstall", true, "SETUP.INI"), 1);
    EXPECT_EQ(GetRecordCount(), 0);
    EXPECT_EQ(gSetup.fileCount, 0);
}

}  // namespace
