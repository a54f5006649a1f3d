// What runs in the machine: restarts (pending renames first, then the
// programs that start with the machine), the SNMP agent program of 95/98
// and its "SNMP -close", the SNMP service of NT, and commands that never
// reach the host's shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/restart.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/programs/snmp_agent.h"
#include "tests/win32-services/services_machine.h"

namespace {

using jex::test::ServicesMachine;

DWORD State(const char *name)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = scm != nullptr ? OpenServiceA(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS st{};
    const DWORD state = s != nullptr && QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    if (s != nullptr)
        CloseServiceHandle(s);
    if (scm != nullptr)
        CloseServiceHandle(scm);
    return state;
}

void Create(const char *name, DWORD start, const char *image)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE s =
        CreateServiceA(scm, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                       SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(s, nullptr) << name;
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
}

TEST(Programs, NtRestartRenamesThenStartsAutomaticServices)
{
    ServicesMachine f("nt4", "[snmp]\ninstalled = true\n");
    // The system's SNMP service came with the machine and runs from its start.
    EXPECT_EQ(State("SNMP"), SERVICE_RUNNING);
    EXPECT_FALSE(DeleteFileA("C:\\WINNT\\system32\\snmp.exe"));

    ASSERT_TRUE(CreateDirectoryA("C:\\JEX", nullptr));
    f.Put("C:\\JEX\\JEXSERV.NEW", "new service");
    f.Put("C:\\JEX\\JEXCOM.EXE", "comm");
    Create("JEXSRV", SERVICE_AUTO_START, "C:\\JEX\\JEXSERV.EXE");  // its file comes at the restart
    Create("JEXCOM", SERVICE_DEMAND_START, "C:\\JEX\\JEXCOM.EXE");
    Create("JEXOFF", SERVICE_DISABLED, "C:\\JEX\\JEXCOM.EXE");
    Create("LOST", SERVICE_AUTO_START, "C:\\JEX\\LOST.EXE");
    ASSERT_TRUE(
        MoveFileExA("C:\\JEX\\JEXSERV.NEW", "C:\\JEX\\JEXSERV.EXE", MOVEFILE_DELAY_UNTIL_REBOOT));

    win32::RestartReport r = win32::RestartMachine(f.machine());
    EXPECT_EQ(r.done,
              (std::vector<std::string>{"renamed C:\\JEX\\JEXSERV.NEW to C:\\JEX\\JEXSERV.EXE",
                                        "started service SNMP", "started service JEXSRV"}));
    EXPECT_EQ(r.failed, (std::vector<std::string>{"start service LOST (error 2)"}));
    EXPECT_EQ(State("JEXSRV"), SERVICE_RUNNING);
    EXPECT_EQ(State("JEXCOM"), SERVICE_STOPPED);
    EXPECT_EQ(State("JEXOFF"), SERVICE_STOPPED);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA("C:\\JEX\\JEXSERV.EXE"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Renames first, then the services, all in the machine's log.
    EXPECT_NE(
        f.Log().find(
            "restart  restart\nrestart  renamed C:\\JEX\\JEXSERV.NEW to C:\\JEX\\JEXSERV.EXE\n"
            "service  start SNMP"),
        std::string::npos)
        << f.Log();
}

TEST(Programs, ServicesOfTheSettings)
{
    ServicesMachine f(
        "win2000",
        "[[service]]\nname = \"Spooler\"\nimage = '%SystemRoot%\\System32\\spoolss.exe'\n"
        "start = \"auto\"\n[[service]]\nname = \"Off\"\nimage = 'C:\\OFF.EXE -x'\n"
        "start = \"disabled\"\ndisplay_name = \"Switched off\"\n");
    EXPECT_EQ(State("Spooler"), SERVICE_RUNNING);
    EXPECT_EQ(State("Off"), SERVICE_STOPPED);
    EXPECT_TRUE(f.Exists("C:\\WINNT\\system32\\spoolss.exe")) << "its file is made";
    EXPECT_TRUE(f.Exists("C:\\OFF.EXE"));
    EXPECT_FALSE(DeleteFileA("C:\\WINNT\\system32\\spoolss.exe"));
    // A key already there is left as it is.
    win32::RegKey *off =
        f.machine().Registry().FindByName("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Off");
    ASSERT_NE(off, nullptr);
    off->FindValue("Start")->data = std::string("\x02\0\0\0", 4);
    ASSERT_EQ(f.machine().Registry().Save(), 0);
    f.Reopen();
    EXPECT_EQ(win32::RestartMachine(f.machine()).failed, std::vector<std::string>{});
    EXPECT_EQ(State("Off"), SERVICE_RUNNING);
}

TEST(Programs, Windows9xRestartAndTheSnmpAgent)
{
    ServicesMachine f("win98", "[snmp]\ninstalled = true\n");
    EXPECT_TRUE(win32::SnmpAgentRunning(f.machine())) << "it starts with the machine";
    // A new agent staged for the restart, as WININIT.INI [Rename] gives it.
    f.Put("C:\\WINDOWS\\SNMP.NEW", "new agent");
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\SNMP.EXE")) << "the running agent holds its file";
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    const char *ini = "C:\\WINDOWS\\WININIT.INI";
    ASSERT_TRUE(WritePrivateProfileStringA("Rename", "NUL", "C:\\WINDOWS\\SNMP.EXE", ini));
    ASSERT_TRUE(WritePrivateProfileStringA("Rename", "C:\\WINDOWS\\SNMP.EXE",
                                           "C:\\WINDOWS\\SNMP.NEW", ini));

    win32::RestartReport r = win32::RestartMachine(f.machine());
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    EXPECT_EQ(r.done,
              (std::vector<std::string>{"deleted C:\\WINDOWS\\SNMP.EXE",
                                        "renamed C:\\WINDOWS\\SNMP.NEW to C:\\WINDOWS\\SNMP.EXE",
                                        "started C:\\WINDOWS\\SNMP.EXE"}));
    EXPECT_TRUE(win32::SnmpAgentRunning(f.machine()));

    // Still running in the next process; "SNMP -close" through the command
    // interpreter closes it and frees its file.
    f.Reopen();
    EXPECT_TRUE(win32::SnmpAgentRunning(f.machine()));
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\SNMP.EXE"));
    EXPECT_EQ(_spawnl(_P_WAIT, "C:\\COMMAND.COM", "C:\\COMMAND.COM", "/c", "SNMP -close", nullptr),
              0);
    EXPECT_FALSE(win32::SnmpAgentRunning(f.machine()));
    EXPECT_TRUE(DeleteFileA("C:\\WINDOWS\\SNMP.EXE"));
    EXPECT_NE(f.Log().find("command  ran: SNMP -close (closed the SNMP agent)"), std::string::npos)
        << f.Log();
}

TEST(Programs, CommandsNeverReachTheHostShell)
{
    ServicesMachine f("win95", "[snmp]\ninstalled = true\n");
    const std::string marker = f.folder() + "/../pwned";
    const std::vector<std::string> commands = {
        "SNMP -close & touch " + marker, "SNMP -close; touch " + marker,
        "SNMP -close | touch " + marker, "SNMP $(touch " + marker + ")",
        "SNMP `touch " + marker + "`",   "touch " + marker,
        "SNMP -close > " + marker,       "\"SNMP\" \"-close\" && touch " + marker,
    };
    for (const std::string &c : commands) {
        EXPECT_EQ(_spawnl(_P_WAIT, "C:\\COMMAND.COM", "C:\\COMMAND.COM", "/c", c.c_str(), nullptr),
                  0)
            << c;
        EXPECT_FALSE(std::filesystem::exists(marker)) << c;
        EXPECT_TRUE(win32::SnmpAgentRunning(f.machine()))
            << c << ": a compound command is not taken apart";
        EXPECT_NE(f.Log().find("command  not run: " + c + "\n"), std::string::npos) << c << "\n"
                                                                                    << f.Log();
    }
    // A program run directly, not through the interpreter: only recorded.
    f.Put("C:\\WINDOWS\\OTHER.EXE", "x");
    EXPECT_EQ(
        _spawnl(_P_WAIT, "C:\\WINDOWS\\OTHER.EXE", "OTHER.EXE", "; touch", marker.c_str(), nullptr),
        0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_NE(f.Log().find("command  not run: C:\\WINDOWS\\OTHER.EXE: OTHER.EXE ; touch"),
              std::string::npos)
        << f.Log();
}

TEST(Programs, SettingsOfTheServicesSideSurviveASave)
{
    const std::string tables =
        "[[token_group]]\nname = \"Administrators\"\nattributes = [\"deny_only\"]\n"
        "[[service]]\nname = \"Spooler\"\nimage = 'C:\\SPOOL.EXE'\nstart = \"auto\"\n"
        "[snmp]\ninstalled = true\nstarts = false\n[progman]\nruns = false\n"
        "[scm]\nstop_pending_calls = 4\n";
    ServicesMachine f("nt4", tables);
    std::string error;
    ASSERT_TRUE(f.machine().SaveSettings(error)) << error;  // as any change of the settings does
    f.Reopen();
    const win32::SystemSettings &s = f.machine().System().Settings();
    ASSERT_EQ(s.tokenGroups.size(), 1u);
    EXPECT_EQ(s.tokenGroups[0].attributes, 0x10u);
    ASSERT_EQ(s.services.size(), 1u);
    EXPECT_EQ(s.services[0].image, "C:\\SPOOL.EXE");
    EXPECT_EQ(s.services[0].start, 2u);
    EXPECT_TRUE(s.snmpInstalled);
    EXPECT_FALSE(s.snmpStarts);
    EXPECT_FALSE(s.progmanRuns);
    EXPECT_EQ(s.stopPendingCalls, 4);
    EXPECT_EQ(State("SNMP"), SERVICE_STOPPED) << "installed, not started";
    EXPECT_EQ(State("Spooler"), SERVICE_RUNNING);
}

TEST(Programs, SettingsOfTheServicesSideAreChecked)
{
    struct Case {
        const char *settings;
        const char *error;
    };
    const Case cases[] = {
        {"[snmp]\ninstalled = 1\n", "snmp.installed: give true or false"},
        {"[[token_group]]\nattributes = 7\n", "token_group.name: give the group's name"},
        {"[[token_group]]\nname = \"X\"\nattributes = [\"admin\"]\n",
         "token_group.attributes: give words of mandatory, enabled_by_default, enabled, owner, "
         "deny_only, "
         "logon_id, resource"},
        {"[progman]\nruns = \"yes\"\n", "progman.runs: give true or false"},
        {"[scm]\nstop_pending_calls = -1\n",
         "scm.stop_pending_calls: give a whole number from 0 to 1000000"},
        {"[[service]]\nname = \"A\\\\B\"\nimage = 'x'\n",
         "service.name: give the service's name, without \\ or /"},
        {"[[service]]\nname = \"A\"\n", "service.image: give the path of its program"},
        {"[[service]]\nname = \"A\"\nimage = 'x'\nstart = \"later\"\n",
         "service.start: give one of \"boot\", \"system\", \"auto\", \"demand\", \"disabled\""},
    };
    for (const Case &c : cases) {
        try {
            ServicesMachine f("nt4", c.settings);
            ADD_FAILURE() << c.settings << ": accepted";
        } catch (const std::exception &e) {
            EXPECT_EQ(e.what(), std::string(c.error)) << c.settings;
        }
    }
}

}  // namespace
