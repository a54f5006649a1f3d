// The communications engine keys (values without NUL, the password from the
// installer settings), JEX_NT.INI with CR LF and its history entry, the
// migration of an older install, and the logger data files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/user32/desktop.h"
#include "setup/engine/install_history.h"
#include "setup/system/comm_engine.h"
#include "tests/setup-engine/setup_machine.h"
#include "tests/setup-system/system_test_support.h"

namespace {

using jex::test::ReadRegValue;
using jex::test::RegKeyExists;
using jex::test::SetupMachine;
using win32::automation::Session;
using win32::automation::Shown;

std::string Dword(DWORD value)
{
    return std::string(reinterpret_cast<const char *>(&value), 4);
}

void WriteText(const char *path, const char *name, const char *text)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                   static_cast<DWORD>(std::strlen(text)) + 1);
    RegCloseKey(key);
}

TEST(CommEngine, WritesTheValuesWithoutNul)
{
    struct Case {
        const char *name;
        std::string settings;  // JEXINST.INI in the Windows directory; empty for none
        std::string password;  // empty: no PWD written
    };
    const Case cases[] = {
        {"default", "", "jexcomm"},
        {"machine's setting", "[Settings]\r\ninitialCommPassword=Blue Heron 7\r\n", "Blue Heron 7"},
        {"other keys only", "[Settings]\r\nother=1\r\n", "jexcomm"},
        {"longest", "[Settings]\r\ninitialCommPassword=" + std::string(63, 'p') + "\r\n",
         std::string(63, 'p')},
        {"too long: refused, not cut",
         "[Settings]\r\ninitialCommPassword=" + std::string(64, 'p') + "\r\n", ""},
    };
    for (const Case &c : cases) {
        for (const char *os : {"nt4", "win95"}) {
            SetupMachine m(os);
            if (!c.settings.empty())
                m.Put(std::string(gSetup.windowsDir) + "\\JEXINST.INI", c.settings);
            const bool stored = !c.password.empty();
            EXPECT_EQ(WriteCommEngineSettings(), stored ? 1 : 0) << c.name << " " << os;
            const jex::test::RegValueBytes location =
                ReadRegValue("SOFTWARE\\JEX\\Comm Engine", "Location");
            EXPECT_EQ(location.type, static_cast<DWORD>(REG_SZ)) << c.name;
            EXPECT_EQ(location.bytes, gSetup.installDir) << c.name << " " << os;
            const jex::test::RegValueBytes pwd =
                ReadRegValue("SOFTWARE\\JEX\\Comm Engine\\Security", "PWD");
            EXPECT_EQ(pwd.found, stored) << c.name;
            EXPECT_EQ(pwd.bytes, c.password) << c.name << " " << os;
            if (!stored)
                continue;
            EXPECT_EQ(pwd.type, static_cast<DWORD>(REG_SZ)) << c.name;
            const jex::test::RegValueBytes key =
                ReadRegValue("SOFTWARE\\JEX\\Comm Engine\\Security", "PWDEKEY");
            EXPECT_EQ(key.type, static_cast<DWORD>(REG_DWORD)) << c.name;
            EXPECT_EQ(key.bytes, Dword(0)) << c.name;
        }
    }
}

TEST(CommEngine, RemovedWithTheLastVersion)
{
    for (const int remaining : {0, 1}) {
        SetupMachine m("nt4");
        WriteCommEngineSettings();
        WriteText("SOFTWARE\\JEX\\Comm Engine\\Security\\CurrentVersion", "x", "y");
        SetRecordCount(remaining);
        RemoveCommEngineSettings();
        EXPECT_EQ(RegKeyExists("SOFTWARE\\JEX\\Comm Engine"), remaining != 0) << remaining;
        EXPECT_TRUE(RegKeyExists("SOFTWARE\\JEX")) << remaining;
    }
}

// No older install: only the logger file is written and recorded.
TEST(FinishNtInstall, WritesAndRecordsTheLoggerFile)
{
    SetupMachine m("nt4");
    m.MakeDir("C:\\Zoruvo");
    m.Put(gSetup.historyPath,
          "[Main]\r\nTimesInstalled=1\r\nnumber1=C:\\Zoruvo\r\n[C:\\Zoruvo]\r\nFilecount=2\r\n"
          "file1=C:\\Zoruvo\\A\r\nfile2=C:\\Zoruvo\\B\r\n");
    EXPECT_EQ(FinishNtInstall(), 1);
    EXPECT_EQ(m.Get("C:\\Zoruvo\\JEX_NT.INI"), "[JEXLOGGER]\r\ndirectory=C:\\Zoruvo\r\n"
                                               "eventLevel=1               ; threshold\r\n"
                                               "timeInterval=1             ; 1-120 minutes\r\n");
    EXPECT_EQ(m.Profile(gSetup.historyPath, "C:\\Zoruvo", "Filecount"), "3");
    EXPECT_EQ(m.Profile(gSetup.historyPath, "C:\\Zoruvo", "file3"), "C:\\Zoruvo\\JEX_NT.INI");
    EXPECT_EQ(m.Profile(gSetup.historyPath, "C:\\Zoruvo", "file2"), "C:\\Zoruvo\\B");
}

// The older layout: engine DLLs move to its directory, its logger data
// files to the install directory, and its key goes.
TEST(FinishNtInstall, MigratesAnOlderInstall)
{
    for (const bool otherJexKeys : {false, true}) {
        SetupMachine m("nt4");
        m.MakeDir("C:\\Zoruvo");
        m.MakeDir("C:\\OLDJEX");
        WriteText("SOFTWARE\\JEX\\ZORUVO", "PathName", "C:\\OLDJEX\\");
        if (otherJexKeys)
            WriteCommEngineSettings();
        m.Put("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL", "engine nt");
        m.Put("C:\\WINNT\\SYSTEM32\\JEXENG32.DLL", "engine 32");
        m.Put("C:\\OLDJEX\\JEXELOG.001", "events 1");
        m.Put("C:\\OLDJEX\\jexelog.dat", "events 2");
        m.Put("C:\\OLDJEX\\JEXELOG.EXE", "logger");
        m.Put("C:\\OLDJEX\\jexelog.ini", "settings");
        EXPECT_EQ(FinishNtInstall(), 1) << otherJexKeys;
        EXPECT_EQ(m.Get("C:\\OLDJEX\\JEXENGNT.DLL"), "engine nt") << otherJexKeys;
        EXPECT_EQ(m.Get("C:\\OLDJEX\\JEXENG32.DLL"), "engine 32") << otherJexKeys;
        EXPECT_FALSE(m.Exists("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL")) << otherJexKeys;
        EXPECT_FALSE(m.Exists("C:\\WINNT\\SYSTEM32\\JEXENG32.DLL")) << otherJexKeys;
        EXPECT_EQ(m.Get("C:\\Zoruvo\\JEXELOG.001"), "events 1") << otherJexKeys;
        EXPECT_EQ(m.Get("C:\\Zoruvo\\jexelog.dat"), "events 2") << otherJexKeys;
        EXPECT_FALSE(m.Exists("C:\\OLDJEX\\JEXELOG.001")) << otherJexKeys;
        EXPECT_TRUE(m.Exists("C:\\OLDJEX\\JEXELOG.EXE")) << otherJexKeys;
        EXPECT_TRUE(m.Exists("C:\\OLDJEX\\jexelog.ini")) << otherJexKeys;
        EXPECT_FALSE(m.Exists("C:\\Zoruvo\\JEXELOG.EXE")) << otherJexKeys;
        EXPECT_FALSE(RegKeyExists("SOFTWARE\\JEX\\ZORUVO")) << otherJexKeys;
        EXPECT_EQ(RegKeyExists("SOFTWARE\\JEX"), otherJexKeys) << "refused while it has subkeys";
        EXPECT_TRUE(m.Exists("C:\\Zoruvo\\JEX_NT.INI")) << otherJexKeys;
    }
}

// An older install recorded in SYSTEM32 itself, under any spelling: the
// engine DLLs are already there and stay whole.
TEST(FinishNtInstall, AnOlderInstallInSystem32KeepsItsEngineDlls)
{
    for (const char *spelling : {"C:\\WINNT\\SYSTEM32\\", "c:\\winnt\\system32\\", "C:\\WINNT\\.\\System32\\"}) {
        SetupMachine m("nt4");
        m.MakeDir("C:\\Zoruvo");
        WriteText("SOFTWARE\\JEX\\ZORUVO", "PathName", spelling);
        m.Put("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL", "engine nt");
        m.Put("C:\\WINNT\\SYSTEM32\\JEXENG32.DLL", "engine 32");
        EXPECT_EQ(FinishNtInstall(), 1) << spelling;
        EXPECT_EQ(m.Get("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL"), "engine nt") << spelling;
        EXPECT_EQ(m.Get("C:\\WINNT\\SYSTEM32\\JEXENG32.DLL"), "engine 32") << spelling;
        EXPECT_FALSE(RegKeyExists("SOFTWARE\\JEX\\ZORUVO")) << spelling;
    }
}

// The older install's directory is read into 128 bytes: a text of 127
// characters with its NUL fits and is migrated (its key goes); one that
// cannot be taken whole leaves the older install alone. The engine DLL
// stays in SYSTEM32 either way, as LZ32 takes no path this long.
TEST(FinishNtInstall, OlderInstallDirectoryLengths)
{
    struct Case {
        const char *name;
        std::size_t characters;  // of PathName, ending with a backslash
        bool withNul;
        bool migrated;
    };
    const Case cases[] = {
        {"126 characters", 126, true, true},
        {"127 characters", 127, true, true},
        {"127 characters without NUL", 127, false, true},
        {"128 characters: too long", 128, true, false},
        {"128 characters without NUL: too long", 128, false, false},
    };
    for (const Case &c : cases) {
        SetupMachine m("nt4");
        m.MakeDir("C:\\Zoruvo");
        const std::string directory = "C:\\" + std::string(c.characters - 4, 'O') + "\\";
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\JEX\\ZORUVO", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  ERROR_SUCCESS)
            << c.name;
        RegSetValueExA(key, "PathName", 0, REG_SZ,
                       reinterpret_cast<const BYTE *>(directory.c_str()),
                       static_cast<DWORD>(directory.size() + (c.withNul ? 1 : 0)));
        RegCloseKey(key);
        m.Put("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL", "engine nt");
        EXPECT_EQ(FinishNtInstall(), 1) << c.name;
        EXPECT_EQ(RegKeyExists("SOFTWARE\\JEX\\ZORUVO"), !c.migrated) << c.name;
        EXPECT_EQ(m.Get("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL"), "engine nt") << c.name;
        EXPECT_TRUE(m.Exists("C:\\Zoruvo\\JEX_NT.INI")) << c.name;
    }
}

// A full drive while moving an engine DLL: "Out of disk space", 0, and the
// DLL, the logger file and the history as they were.
TEST(FinishNtInstall, OutOfDiskSpaceDuringTheMigration)
{
    SetupMachine m("nt4");
    m.AddSmallDrive(4);
    m.MakeDir("D:\\OLD");
    m.Put("D:\\OLD\\FILLER", std::string(2048, 'f'));
    m.MakeDir("C:\\Zoruvo");
    WriteText("SOFTWARE\\JEX\\ZORUVO", "PathName", "D:\\OLD\\");
    m.Put("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL", std::string(4096, 'e'));
    m.Put(gSetup.historyPath,
          "[Main]\r\nTimesInstalled=1\r\nnumber1=C:\\Zoruvo\r\n[C:\\Zoruvo]\r\nFilecount=0\r\n");
    const std::string history = m.Get(gSetup.historyPath);

    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    jex::test::StartWork(
        session, [] { return FinishNtInstall(); }, &result);
    std::string error;
    jex::test::ExpectBox(session, "Out of disk space", "ERROR", MB_OK);
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    jex::test::EndWork(session);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m.Get("C:\\WINNT\\SYSTEM32\\JEXENGNT.DLL"), std::string(4096, 'e'));
    EXPECT_FALSE(m.Exists("C:\\Zoruvo\\JEX_NT.INI"));
    EXPECT_EQ(m.Get(gSetup.historyPath), history);
    EXPECT_TRUE(RegKeyExists("SOFTWARE\\JEX\\ZORUVO")) << "kept for the next attempt";
}

// The install directory under another spelling: the files stay whole.
TEST(MoveLoggerFiles, OntoItselfLosesNothing)
{
    for (const char *spelling :
         {"C:\\Zoruvo", "c:\\ZORUVO\\", "C:\\Zoruvo\\.", "C:\\Other\\..\\Zoruvo"}) {
        SetupMachine m("nt4");
        m.MakeDir("C:\\Zoruvo");
        m.Put("C:\\Zoruvo\\JEXELOG.001", "events");
        MoveLoggerFiles(spelling);
        EXPECT_EQ(m.Get("C:\\Zoruvo\\JEXELOG.001"), "events") << spelling;
    }
}

}  // namespace
