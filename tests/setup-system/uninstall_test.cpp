// The uninstall engine: what it removes and what it leaves, by what remains
// installed; a read-only file refusing everything; a held file warned
// about and retried; replace mode keeping the services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/desktop.h"
#include "setup/engine/install_history.h"
#include "setup/system/services.h"
#include "setup/uninstall/uninstall.h"
#include "tests/setup-system/installed_version.h"
#include "tests/setup-system/system_test_support.h"

namespace {

using jex::test::DdeClient;
using jex::test::GroupItems;
using jex::test::InstallVersion;
using jex::test::ReadRegValue;
using jex::test::RegKeyExists;
using jex::test::ServiceState;
using jex::test::SetupMachine;
using jex::test::VersionOptions;
using win32::automation::Session;
using win32::automation::Shown;

constexpr const char *kAgentKey = "SOFTWARE\\JEX\\SNMP\\SCSI_SYSTEM_AGENT\\CurrentVersion";
constexpr const char *kExtensionAgents =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";
constexpr const char *kAppPaths =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zoruvo.exe";

// Runs UninstallVersion on the UI thread of a session, answering no box.
int Uninstall(const char *directory)
{
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    const std::string dir = directory;
    jex::test::StartWork(
        session, [dir] { return UninstallVersion(dir.c_str()); }, &result);
    jex::test::EndWork(session);
    return result;
}

// The only version on NT 4 and 2000: everything goes, the history file too.
TEST(UninstallVersion, LastVersionOnNtRemovesEverything)
{
    for (const char *os : {"nt4", "win2000"}) {
        SetupMachine m(os);
        DdeClient dde;
        InstallVersion(m, {"C:\\Zoruvo", '1', true, true, true});
        m.Put("C:\\WINNT\\ZORUVO.386", "vxd");
        m.MakeDir("C:\\Zoruvo\\SUB");  // a directory that matches no pattern stays unlisted
        gSetup.setupMode = SETUP_MODE_UNINSTALL;
        ASSERT_EQ(ServiceState("JEXSRV"), SERVICE_STOPPED) << os;

        EXPECT_EQ(Uninstall("C:\\Zoruvo"), 1) << os;
        for (const char *file : {"ZORUVO.EXE", "JEXSERV.EXE", "JEXCOM.EXE", "README.TXT",
                                 "JEX_NT.INI", "JEXELOG.001", "jexelog.ini"}) {
            EXPECT_FALSE(m.Exists(std::string("C:\\Zoruvo\\") + file)) << os << ": " << file;
        }
        EXPECT_TRUE(m.Exists("C:\\Zoruvo\\SUB")) << os << ": a directory with content stays";
        EXPECT_FALSE(m.Exists("C:\\WINNT\\ZORUVO.386")) << os;
        EXPECT_FALSE(m.Exists(gSetup.historyPath)) << os;
        EXPECT_EQ(GroupItems(m), std::vector<std::string>{"<no group>"}) << os;
        EXPECT_EQ(ServiceState("JEXSRV"), 0u) << os;
        EXPECT_EQ(ServiceState("JEXCOM"), 0u) << os;
        EXPECT_EQ(ServiceState("SNMP"), SERVICE_STOPPED) << os << ": stopped, never deleted";
        EXPECT_FALSE(RegKeyExists(kAppPaths)) << os;
        EXPECT_FALSE(RegKeyExists("SOFTWARE\\JEX\\Comm Engine")) << os;
        EXPECT_FALSE(RegKeyExists("SOFTWARE\\JEX\\SNMP")) << os;
        EXPECT_FALSE(ReadRegValue(kExtensionAgents, "jexscsi").found) << os;
        EXPECT_TRUE(RegKeyExists("SOFTWARE\\JEX")) << os;
    }
}

// One of two versions on NT: the other's items come back, the SNMP agent
// and the communications engine keys stay with the version recorded last.
TEST(UninstallVersion, OneOfTwoOnNt)
{
    SetupMachine m("nt4");
    DdeClient dde;
    InstallVersion(m, {"C:\\Old", '0', false, true, true});
    InstallVersion(m, {"C:\\Zoruvo", '1', true, true, true});
    // UnInstall and ReadMe replaced in their places, not doubled.
    EXPECT_EQ(GroupItems(m), (std::vector<std::string>{
                                 "JEX Vandrel v2.30|C:\\Old\\ZORUVO.EXE|C:\\Old",
                                 "UnInstall|C:\\WINNT\\JEXUNINS.EXE -uninstall|C:\\WINNT",
                                 "ReadMe|C:\\WINNT\\NOTEPAD.EXE C:\\Zoruvo\\readme.txt|C:\\WINNT",
                                 "JEX Vandrel v2.31|C:\\Zoruvo\\ZORUVO.EXE|C:\\Zoruvo",
                                 "JEX Communications Server|C:\\Zoruvo\\JEXSCOM.EXE|C:\\Zoruvo",
                             }));
    gSetup.setupMode = SETUP_MODE_UNINSTALL;
    EXPECT_EQ(Uninstall("C:\\Zoruvo"), 1);
    // Added back last first; ReadMe from the READ.ME of the version recorded last.
    EXPECT_EQ(GroupItems(m), (std::vector<std::string>{
                                 "ReadMe|C:\\WINNT\\NOTEPAD.EXE C:\\Old\\read.me|C:\\WINNT",
                                 "UnInstall|C:\\WINNT\\JEXUNINS.EXE -uninstall|C:\\WINNT",
                                 "JEX Vandrel v2.30|C:\\Old\\ZORUVO.EXE|C:\\Old",
                             }));
    EXPECT_EQ(ReadRegValue(kAgentKey, "Pathname").bytes,
              std::string("C:\\Old\\JEXAGENT.DLL") + '\0');
    EXPECT_TRUE(RegKeyExists("SOFTWARE\\JEX\\Comm Engine\\Security")) << "a version remains";
    EXPECT_EQ(GetRecordCount(), 1);
    EXPECT_TRUE(m.Exists(gSetup.historyPath));
    EXPECT_TRUE(m.Exists("C:\\Old\\ZORUVO.EXE"));
    EXPECT_FALSE(m.Exists("C:\\Zoruvo"));
}

// On 95/98 the history stays with TimesInstalled 0, the group goes.
TEST(UninstallVersion, OnlyVersionOn9x)
{
    for (const char *os : {"win95", "win98"}) {
        SetupMachine m(os);
        DdeClient dde;
        InstallVersion(m, {"C:\\Program Files\\Zoruvo", '1', true, true, true});
        gSetup.setupMode = SETUP_MODE_UNINSTALL;
        EXPECT_EQ(Uninstall("C:\\Program Files\\Zoruvo"), 1) << os;
        EXPECT_EQ(m.Profile(gSetup.historyPath, "Main", "TimesInstalled"), "0") << os;
        EXPECT_EQ(GroupItems(m), std::vector<std::string>{"<no group>"}) << os;
        EXPECT_FALSE(RegKeyExists("SOFTWARE\\JEX\\SNMP")) << os;
        EXPECT_FALSE(RegKeyExists("SOFTWARE\\JEX\\Comm Engine")) << os;
        EXPECT_FALSE(m.Exists("C:\\Program Files\\Zoruvo")) << os;
    }
}

// A read-only listed file refuses the whole uninstall before any change.
TEST(UninstallVersion, ReadOnlyFileRefusesEverything)
{
    SetupMachine m("nt4");
    DdeClient dde;
    InstallVersion(m, {"C:\\Zoruvo", '1', false, false, false});
    ASSERT_TRUE(SetFileAttributesA("C:\\Zoruvo\\JEXSERV.EXE", FILE_ATTRIBUTE_READONLY));
    const std::string history = m.Get(gSetup.historyPath);
    const std::vector<std::string> group = GroupItems(m);
    std::string registry;
    win32::ReadHostFile(m.machine().Folder() + "/registry.reg", registry);
    gSetup.setupMode = SETUP_MODE_UNINSTALL;
    EXPECT_EQ(Uninstall("C:\\Zoruvo"), 0);
    EXPECT_TRUE(m.Exists("C:\\Zoruvo\\ZORUVO.EXE"));
    EXPECT_EQ(m.Get(gSetup.historyPath), history);
    EXPECT_EQ(GroupItems(m), group);
    std::string after;
    win32::ReadHostFile(m.machine().Folder() + "/registry.reg", after);
    EXPECT_EQ(after, registry);
    EXPECT_EQ(ServiceState("JEXSRV"), SERVICE_STOPPED) << "still registered";
}

// A file held by a running program: the warning, one more attempt after OK;
// a file still held clears the result, and everything else is removed.
TEST(UninstallVersion, HeldFileWarnedAndRetried)
{
    for (const bool releasedMeanwhile : {true, false}) {
        const char *name = releasedMeanwhile ? "released" : "still held";
        SetupMachine m("win98");
        DdeClient dde;
        InstallVersion(m, {"C:\\Program Files\\Zoruvo", '1', false, false, false});
        const char *held = "C:\\Program Files\\Zoruvo\\ZORUVO.EXE";
        ASSERT_TRUE(m.machine().HoldFile(held));
        gSetup.setupMode = SETUP_MODE_UNINSTALL;

        win32::Desktop desktop;
        Session session(desktop);
        int result = -1;
        jex::test::StartWork(
            session, [] { return UninstallVersion("C:\\Program Files\\Zoruvo"); }, &result);
        std::string error;
        const Shown shown =
            jex::test::ExpectBox(session, "cannot remove file", "JEX Setup", MB_ICONINFORMATION);
        EXPECT_EQ(shown.text, std::string("Warning: cannot remove file:") + held + ".") << name;
        if (releasedMeanwhile)
            m.machine().ReleaseFile(held);
        ASSERT_TRUE(session.Answer(IDOK, error)) << error;
        jex::test::EndWork(session);

        EXPECT_EQ(result, releasedMeanwhile ? 1 : 0) << name;
        EXPECT_EQ(m.Exists(held), !releasedMeanwhile) << name;
        EXPECT_FALSE(m.Exists("C:\\Program Files\\Zoruvo\\JEXSERV.EXE")) << name;
        EXPECT_EQ(m.Profile(gSetup.historyPath, "Main", "TimesInstalled"), "0") << name;
        m.machine().ReleaseAllFiles();
    }
}

// A replace keeps the services for the install to re-create; the warning
// still asks for them to be stopped.
TEST(UninstallVersion, ReplaceModeLeavesTheServices)
{
    SetupMachine m("nt4");
    DdeClient dde;
    InstallVersion(m, {"C:\\Zoruvo", '1', true, false, false});
    ASSERT_TRUE(jex::test::SetServiceRunning("JEXSRV", true));
    gSetup.setupMode = SETUP_MODE_REPLACE;

    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    jex::test::StartWork(
        session, [] { return UninstallVersion("C:\\Zoruvo"); }, &result);
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("following services running: JEXSRV", error)) << error;
    ASSERT_TRUE(jex::test::SetServiceRunning("JEXSRV", false));
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    jex::test::EndWork(session);

    EXPECT_EQ(result, 1);
    EXPECT_EQ(ServiceState("JEXSRV"), SERVICE_STOPPED);
    EXPECT_EQ(ServiceState("JEXCOM"), SERVICE_STOPPED);
    EXPECT_FALSE(m.Exists("C:\\Zoruvo\\ZORUVO.EXE"));
    // The only version replaced on NT: its group goes, and the install half
    // creates it anew.
    EXPECT_EQ(GroupItems(m), std::vector<std::string>{"<no group>"});
    InstallVersion(m, {"C:\\Zoruvo", '2', false, false, false});
    EXPECT_EQ(GroupItems(m), (std::vector<std::string>{
                                 "JEX Vandrel v2.32|C:\\Zoruvo\\ZORUVO.EXE|C:\\Zoruvo",
                                 "UnInstall|C:\\WINNT\\JEXUNINS.EXE -uninstall|C:\\WINNT",
                             }));
}

// Cancel at the services warning: nothing changed, the program ends.
TEST(UninstallVersion, CancelAtTheServicesWarning)
{
    SetupMachine m("win2000");
    DdeClient dde;
    InstallVersion(m, {"C:\\Zoruvo", '1', true, false, false});
    ASSERT_TRUE(jex::test::SetServiceRunning("JEXCOM", true));
    const std::string history = m.Get(gSetup.historyPath);
    gSetup.setupMode = SETUP_MODE_UNINSTALL;

    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    jex::test::StartWork(
        session, [] { return UninstallVersion("C:\\Zoruvo"); }, &result);
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("JEX Communications Service", error)) << error;
    ASSERT_TRUE(session.Answer(IDCANCEL, error)) << error;
    EXPECT_TRUE(jex::test::EndWork(session));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m.Get(gSetup.historyPath), history);
    EXPECT_TRUE(m.Exists("C:\\Zoruvo\\ZORUVO.EXE"));
}

// A section without Filecount touches no file; a damaged count is bounded
// by the file keys there are; the rest still runs.
TEST(UninstallVersion, FilecountMissingOrDamaged)
{
    struct Case {
        const char *name;
        const char *count;  // Filecount line, or empty
        bool deleted;
    };
    const Case cases[] = {
        {"missing", "", false},
        {"damaged", "Filecount=999999999\r\n", true},
        {"negative", "Filecount=-3\r\n", false},
    };
    for (const Case &c : cases) {
        SetupMachine m("nt4");
        DdeClient dde;
        m.MakeDir("C:\\Zoruvo");
        m.Put("C:\\Zoruvo\\ZORUVO.EXE", "program");
        m.Put(gSetup.historyPath, std::string("[Main]\r\nTimesInstalled=1\r\nnumber1=C:\\Zoruvo\r\n"
                                              "[C:\\Zoruvo]\r\nVersion=2.31\r\n") +
                                      c.count + "file1=C:\\Zoruvo\\ZORUVO.EXE\r\n");
        gSetup.setupMode = SETUP_MODE_UNINSTALL;
        EXPECT_EQ(Uninstall("C:\\Zoruvo"), 1) << c.name;
        EXPECT_EQ(m.Exists("C:\\Zoruvo\\ZORUVO.EXE"), !c.deleted) << c.name;
        EXPECT_FALSE(m.Exists(gSetup.historyPath)) << c.name;
    }
}

}  // namespace
