// The driver operations: version comparison, the miniport and class driver
// keys with their exact types and lengths, the driver files, re-enabling a
// disabled driver, and the notices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/desktop.h"
#include "setup/system/driver_install.h"
#include "tests/setup-engine/setup_machine.h"

namespace {

using jex::test::SetupMachine;
using jex::test::SignedFile;
using win32::automation::Session;
using win32::automation::Shown;

std::string InstalledDriver()
{
    return std::string(gSetup.windowsDir) + (IsWin9xKind(gSetup.osKind) ? "\\SYSTEM" : "\\SYSTEM32") +
           gSetup.driverSubdir + gSetup.driverFileName;
}

struct VersionCase {
    const char *name;
    std::string installed;  // empty: no installed file
    std::string compared;   // empty: no compared file
    DriverVersionState state;
    const char *installedText;
    const char *newText;
};

TEST(DriverVersions, ComparedAsText)
{
    const std::vector<VersionCase> cases = {
        {"2.10 sorts before 2.9", SignedFile(2, '1', '0'), SignedFile(2, '9', '\0'), InstalledOlder, "2.10", "2.9"},
        {"same version", SignedFile(2, '0', '4'), SignedFile(2, '0', '4'), SameVersion, "2.04", "2.04"},
        {"installed newer", SignedFile(2, '0', '5'), SignedFile(2, '0', '4'), InstalledNewer, "2.05", "2.04"},
        {"version byte above 9", SignedFile(10, '0', '0'), SignedFile(2, '0', '4'), InstalledOlder, "10.00", "2.04"},
        {"no installed driver", "", SignedFile(2, '0', '4'), NotInstalled, "", "2.04"},
        {"installed driver without record", "unsigned driver", SignedFile(2, '0', '4'), InstalledOlder, "", "2.04"},
        {"compared copy missing", SignedFile(2, '0', '4'), "", InstalledNewer, "2.04", ""},
    };
    for (const char *os : {"nt4", "win98"}) {
        for (const VersionCase &c : cases) {
            SetupMachine m(os);
            const std::string name = std::string(os) + ": " + c.name;
            m.MakeDir(gSetup.installDir);
            if (!c.installed.empty()) m.Put(InstalledDriver(), c.installed);
            if (!c.compared.empty()) m.Put(std::string(gSetup.installDir) + "\\" + gSetup.driverFileName, c.compared);
            std::strcpy(gSetup.installedDriverVersion, "junk");
            EXPECT_EQ(CompareDriverVersions(0), c.state) << name;
            EXPECT_STREQ(gSetup.installedDriverVersion, c.installedText) << name;
            EXPECT_STREQ(gSetup.newDriverVersion, c.newText) << name;
        }
    }
    // From the medium the compared copy lies beside the setup program.
    SetupMachine m("nt4");
    m.Put(std::string(gSetup.sourceDir) + "\\jexi2o.sys", SignedFile(2, '3', '1'));
    EXPECT_EQ(CompareDriverVersions(1), NotInstalled);
    EXPECT_STREQ(gSetup.newDriverVersion, "2.31");
}

struct Value {
    const char *name;
    DWORD type;
    std::string data;
};

std::string Dword(DWORD v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// Every value of an HKLM key, in order, with its type and exact bytes.
std::vector<Value> ValuesOf(const char *keyName, std::vector<std::string> &names)
{
    std::vector<Value> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD nameSize = sizeof name;
        BYTE data[64];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        names.push_back(name);
        values.push_back({nullptr, type, std::string(reinterpret_cast<char *>(data), size)});
    }
    RegCloseKey(key);
    for (std::size_t i = 0; i < values.size(); ++i) values[i].name = names[i].c_str();
    return values;
}

void ExpectValues(const char *caseName, const char *keyName, const std::vector<Value> &expected)
{
    std::vector<std::string> names;
    const std::vector<Value> got = ValuesOf(keyName, names);
    ASSERT_EQ(got.size(), expected.size()) << caseName << ": " << keyName;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_STREQ(got[i].name, expected[i].name) << caseName << ": value " << i;
        EXPECT_EQ(got[i].type, expected[i].type) << caseName << ": " << expected[i].name;
        EXPECT_EQ(got[i].data, expected[i].data) << caseName << ": " << expected[i].name;
    }
}

struct RegisterCase {
    const char *os;
    bool classDriverFile;  // jexdisk.sys in the install directory
    DWORD classStart;
    bool classFileCopied;
    bool infCopied;
};

TEST(RegisterDriver, KeysAndFilesByKind)
{
    const RegisterCase cases[] = {
        {"nt4", true, 0, true, true},
        {"nt4", false, 4, false, true},
        {"win2000", true, 0, false, false},
        {"win95", false, 0, false, false},
        {"win98", true, 0, false, false},
    };
    for (const RegisterCase &c : cases) {
        SetupMachine m(c.os);
        const std::string name = std::string(c.os) + (c.classDriverFile ? " with jexdisk.sys" : " without jexdisk.sys");
        const std::string dir = gSetup.installDir;
        m.MakeDir(dir);
        m.Put(dir + "\\" + gSetup.driverFileName, SignedFile(2, '0', '4'));
        if (c.classDriverFile) m.Put(dir + "\\jexdisk.sys", "class driver");
        m.Put(std::string(gSetup.sourceDir) + "\\OEMSETUP.INF", "[Version]\r\n");

        testing::internal::CaptureStdout();
        EXPECT_EQ(RegisterDriver(), 1) << name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "JexDisk.sys Installer\nOpening Service Key:\n\tHKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\n")
            << name;
        if (IsWin9xKind(gSetup.osKind)) {
            // No service manager: setup writes the key itself.
            ExpectValues(name.c_str(), "SYSTEM\\CurrentControlSet\\Services\\jexi2o",
                         {{"ErrorControl", REG_DWORD, Dword(1)},
                          {"Start", REG_DWORD, Dword(0)},
                          {"Type", REG_DWORD, Dword(1)},
                          {"Group", REG_SZ, std::string("SCSI Miniport\0", 14)}});
        } else {
            // The service manager made the key of the boot-start kernel driver.
            char systemDir[MAX_PATH];
            GetSystemDirectoryA(systemDir, sizeof systemDir);
            const std::string image = std::string(systemDir) + "\\DRIVERS\\jexi2o.sys";
            ExpectValues(name.c_str(), "SYSTEM\\CurrentControlSet\\Services\\jexi2o",
                         {{"Type", REG_DWORD, Dword(1)},
                          {"Start", REG_DWORD, Dword(0)},
                          {"ErrorControl", REG_DWORD, Dword(1)},
                          {"ImagePath", REG_EXPAND_SZ, image + '\0'},
                          {"DisplayName", REG_SZ, std::string("jexi2o\0", 7)},
                          {"Group", REG_SZ, std::string("SCSI Miniport\0", 14)}});
        }
        ExpectValues(name.c_str(), "SYSTEM\\CurrentControlSet\\Services\\JexDisk",
                     {{"Start", REG_DWORD, Dword(c.classStart)},
                      {"Type", REG_DWORD, Dword(1)},
                      {"ErrorControl", REG_DWORD, Dword(1)},
                      {"Group", REG_SZ, std::string("SCSI Class\0", 11)},
                      {"Tag", REG_DWORD, Dword(1)},
                      {"DependOnGroup", REG_MULTI_SZ, std::string("SCSI miniport\0\0", 15)}});
        EXPECT_EQ(m.Get(InstalledDriver()), SignedFile(2, '0', '4')) << name;
        const std::string classFile = std::string(gSetup.windowsDir) + "\\SYSTEM32\\DRIVERS\\jexdisk.sys";
        EXPECT_EQ(m.Exists(classFile), c.classFileCopied) << name;
        EXPECT_EQ(m.Exists(std::string(gSetup.windowsDir) + "\\INF\\JEXI2O.INF"), c.infCopied) << name;
        EXPECT_EQ(gSetup.classDriverPresent, c.classDriverFile || c.os != std::string("nt4") ? 1 : 0) << name;
        EXPECT_EQ(IsDriverInstalled(), 1) << name;
    }
}

// A registered miniport keeps its values (the service manager refuses to
// create it again); a disabled driver stays disabled until the user is
// asked.
TEST(RegisterDriver, ExistingKeyIsLeftAlone)
{
    for (const char *os : {"nt4", "win98"}) {
        SetupMachine m(os);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\jexi2o", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD kernelDriver = 1;
        const DWORD disabled = 4;
        RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&kernelDriver), sizeof kernelDriver);
        RegSetValueExA(key, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&disabled), sizeof disabled);
        RegCloseKey(key);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RegisterDriver(), 1) << os;
        testing::internal::GetCapturedStdout();
        ExpectValues(os, "SYSTEM\\CurrentControlSet\\Services\\jexi2o",
                     {{"Type", REG_DWORD, Dword(1)}, {"Start", REG_DWORD, Dword(4)}});
    }
}

TEST(IsDriverInstalled, FileOn9xKeyOnNt)
{
    SetupMachine w("win95");
    EXPECT_EQ(IsDriverInstalled(), 0);
    w.Put("C:\\WINDOWS\\SYSTEM\\IOSUBSYS\\jexi2o.mpd", "driver");
    EXPECT_EQ(IsDriverInstalled(), 1);

    SetupMachine n("nt4");
    n.Put("C:\\WINNT\\SYSTEM32\\DRIVERS\\jexi2o.sys", "driver");
    EXPECT_EQ(IsDriverInstalled(), 0) << "on NT only the service key counts";
}

// Runs `operation` with a desktop, answering each expected box in turn.
struct Answer {
    const char *textPart;
    const char *title;
    UINT type;
    int button;
};

int RunWithAnswers(const char *caseName, const std::function<int()> &operation, const std::vector<Answer> &answers)
{
    win32::Desktop desktop;
    Session session(desktop);
    session.Start(operation);
    std::string error;
    for (const Answer &a : answers) {
        EXPECT_TRUE(session.WaitForMessageBox(a.textPart, error)) << caseName << ": " << error;
        Shown shown;
        EXPECT_TRUE(session.Current(shown, error)) << caseName << ": " << error;
        EXPECT_EQ(shown.title, a.title) << caseName;
        EXPECT_EQ(shown.boxType, a.type) << caseName;
        EXPECT_TRUE(session.Answer(a.button, error)) << caseName << ": " << error;
    }
    int result = -1;
    EXPECT_TRUE(session.WaitForEnd(result, error)) << caseName << ": " << error;
    return result;
}

TEST(EnableDisabledDriver, AsksOnlyForADisabledDriver)
{
    struct Case {
        const char *name;
        int start;  // -1: no key
        bool administrator;
        std::vector<Answer> answers;
        int result;
        int startAfter;
    };
    const Answer question = {"The JEXI2O driver is disabled now.\n\n Do you want to enable it?", "JEX Setup",
                             MB_ICONQUESTION | MB_YESNO, IDYES};
    Answer no = question;
    no.button = IDNO;
    const std::vector<Case> cases = {
        {"disabled, Yes", 4, true, {question}, 1, 0},
        {"disabled, No", 4, true, {no}, 1, 4},
        {"boot start", 0, true, {}, 1, 0},
        {"manual start", 3, true, {}, 1, 3},
        {"no key", -1, true, {}, 0, -1},
        {"disabled, Yes, without the right to change it", 4, false,
         {question, {"Access is denied.", "GetLastError", MB_ICONINFORMATION, IDOK}}, 0, 4},
    };
    for (const Case &c : cases) {
        SetupMachine m("nt4");
        if (c.start >= 0) {
            HKEY key = nullptr;
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\jexi2o", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
            const DWORD start = static_cast<DWORD>(c.start);
            RegSetValueExA(key, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&start), sizeof start);
            RegCloseKey(key);
        }
        if (!c.administrator) m.machine().Settings().user.groups = {"Everyone", "Users"};
        EXPECT_EQ(RunWithAnswers(c.name, [] { return EnableDisabledDriver(); }, c.answers), c.result) << c.name;
        if (c.startAfter >= 0) {
            ExpectValues(c.name, "SYSTEM\\CurrentControlSet\\Services\\jexi2o",
                         {{"Start", REG_DWORD, Dword(static_cast<DWORD>(c.startAfter))}});
        }
    }
}

TEST(BackUpAndReplaceDriver, KeepsTheOldDriverAsBackup)
{
    for (const char *os : {"nt4", "win95"}) {
        SetupMachine m(os);
        char systemDir[MAX_PATH];
        GetSystemDirectoryA(systemDir, sizeof systemDir);
        const std::string installed = std::string(systemDir) + gSetup.driverSubdir + gSetup.driverFileName;
        const std::string backup = std::string(systemDir) + gSetup.driverSubdir + "JEXI2O.BAK";
        m.Put(installed, "old driver");
        m.Put(backup, "older backup");
        EXPECT_EQ(BackUpAndReplaceDriver(), 1) << os << ": without a new driver";
        EXPECT_EQ(m.Get(installed), "old driver") << os;
        EXPECT_EQ(m.Get(backup), "old driver") << os;
        m.MakeDir(gSetup.installDir);
        m.Put(std::string(gSetup.installDir) + "\\JEXI2O.SYS", "new driver");
        EXPECT_EQ(BackUpAndReplaceDriver(), 1) << os;
        EXPECT_EQ(m.Get(installed), "new driver") << os;
        EXPECT_EQ(m.Get(backup), "old driver") << os;
    }
}

TEST(ShowDriverNotice, TextsByState)
{
    SetupMachine m("win95");
    const char *older =
        "The JEX driver installed on your system (v2.03) is older\nthan the driver included with Vandrel (v2.04).\n\n"
        "The JEX driver included with Vandrel is not\nMicrosoft-certified.  However, it has been tested and\n"
        "certified by JEX.\n\nYou must install the JEX driver by choosing\nSystem in the Control Panel.";
    RunWithAnswers("older", [] { ShowDriverNotice(InstalledOlder, "2.03", "2.04"); return 0; },
                   {{older, "JEX Setup", MB_ICONWARNING, IDOK}});
    RunWithAnswers("missing", [] { ShowDriverNotice(NotInstalled, "", "2.04"); return 0; },
                   {{"There is no JEX driver installed on your system.\n\nYou must install the JEX driver by "
                     "choosing\nSystem in the Control Panel.",
                     "JEX Setup", MB_ICONWARNING, IDOK}});
    RunWithAnswers("same", [] { ShowDriverNotice(SameVersion, "2.04", "2.04"); return 0; }, {});
    RunWithAnswers("newer", [] { ShowDriverNotice(InstalledNewer, "2.05", "2.04"); return 0; }, {});
}

// A full drive while copying the driver: "Out of disk space", and the
// class driver is still registered.
TEST(CopyDriverFile, OutOfDiskSpace)
{
    SetupMachine m("nt4");
    m.AddSmallDrive(4);
    std::strcpy(gSetup.windowsDir, "D:\\WIN");
    for (const char *d : {"D:\\WIN", "D:\\WIN\\SYSTEM32", "D:\\WIN\\SYSTEM32\\DRIVERS"}) m.MakeDir(d);
    m.MakeDir(gSetup.installDir);
    m.Put(std::string(gSetup.installDir) + "\\jexi2o.sys", std::string(8192, 'd'));
    testing::internal::CaptureStdout();
    const int result = RunWithAnswers("full drive", [] { return RegisterDriver(); },
                                      {{"Out of disk space", "ERROR", MB_OK, IDOK}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(gSetup.classDriverPresent, 1) << "the class driver step was not reached";
    ExpectValues("full drive", "SYSTEM\\CurrentControlSet\\Services\\JexDisk",
                 {{"Start", REG_DWORD, Dword(0)},
                  {"Type", REG_DWORD, Dword(1)},
                  {"ErrorControl", REG_DWORD, Dword(1)},
                  {"Group", REG_SZ, std::string("SCSI Class\0", 11)},
                  {"Tag", REG_DWORD, Dword(1)},
                  {"DependOnGroup", REG_MULTI_SZ, std::string("SCSI miniport\0\0", 15)}});
}

}  // namespace
