// The JEX services: creation with their exact registration, the restart of
// a broadcast service that ran, the services warning, stopping and
// deleting, the retry while a deleted service is still being removed, and
// closing the SNMP agent program of Windows 95/98.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/programs/snmp_agent.h"
#include "platform/win32/user32/desktop.h"
#include "setup/system/services.h"
#include "tests/setup-engine/setup_machine.h"
#include "tests/setup-system/system_test_support.h"
#include "tests/win32-services/services_machine.h"

namespace {

using jex::test::AddService;
using jex::test::ReadRegValue;
using jex::test::ServiceState;
using jex::test::SetupMachine;
using win32::automation::Session;
using win32::automation::Shown;

constexpr const char *kServices = "SYSTEM\\CurrentControlSet\\Services\\";

std::string Dword(DWORD value)
{
    return std::string(reinterpret_cast<const char *>(&value), 4);
}

std::string Key(const char *service)
{
    return std::string(kServices) + service;
}

// No pause in tests; restored for the next test.
class ServicesTest : public testing::Test {
  protected:
    void SetUp() override
    {
        saved_ = gServiceRetry;
        gServiceRetry.pause = [](DWORD) {};
    }
    void TearDown() override { gServiceRetry = saved_; }
    SERVICE_RETRY_POLICY saved_{};
};

TEST_F(ServicesTest, InstallServicesRegistersBothServices)
{
    struct Case {
        const char *name;
        int broadcast, comm, wasRunning;
        DWORD srvStart, srvState, comState;
    };
    const Case cases[] = {
        {"broadcast only", 1, 0, 0, SERVICE_AUTO_START, SERVICE_STOPPED, 0},
        {"broadcast ran before", 1, 0, 1, SERVICE_AUTO_START, SERVICE_RUNNING, 0},
        {"disabled, ran before: start fails silently", 0, 1, 1, SERVICE_DISABLED, SERVICE_STOPPED,
         SERVICE_RUNNING},
    };
    for (const Case &c : cases) {
        SetupMachine m("nt4");
        m.MakeDir("C:\\Zoruvo");
        m.Put("C:\\Zoruvo\\JEXSERV.EXE", "broadcast");
        m.Put("C:\\Zoruvo\\JEXCOM.EXE", "comm");
        gSetup.enableBroadcastService = c.broadcast;
        gSetup.installCommServer = c.comm;
        gSetup.broadcastServiceWasRunning = c.wasRunning;
        InstallServices("C:\\Zoruvo");

        const std::string srv = Key("JEXSRV");
        EXPECT_EQ(ReadRegValue(srv.c_str(), "Type").bytes, Dword(0x110)) << c.name;
        EXPECT_EQ(ReadRegValue(srv.c_str(), "Start").bytes, Dword(c.srvStart)) << c.name;
        EXPECT_EQ(ReadRegValue(srv.c_str(), "ErrorControl").bytes, Dword(1)) << c.name;
        EXPECT_EQ(ReadRegValue(srv.c_str(), "ImagePath").bytes,
                  std::string("C:\\Zoruvo\\JEXSERV.EXE") + '\0')
            << c.name;
        EXPECT_EQ(ReadRegValue(srv.c_str(), "DisplayName").bytes, std::string("JEXSRV") + '\0')
            << c.name;
        EXPECT_EQ(ReadRegValue(srv.c_str(), "ObjectName").bytes, std::string("LocalSystem") + '\0')
            << c.name;
        EXPECT_EQ(ServiceState("JEXSRV"), c.srvState) << c.name;

        const std::string com = Key("JEXCOM");
        EXPECT_EQ(ServiceState("JEXCOM"), c.comState) << c.name;
        if (c.comm) {
            EXPECT_EQ(ReadRegValue(com.c_str(), "Type").bytes, Dword(0x10)) << c.name;
            EXPECT_EQ(ReadRegValue(com.c_str(), "Start").bytes, Dword(SERVICE_AUTO_START))
                << c.name;
            EXPECT_EQ(ReadRegValue(com.c_str(), "DisplayName").bytes,
                      std::string("JEX Communications Service") + '\0')
                << c.name;
        }
    }
}

// A registered service keeps its registration, and JEXCOM is then not started.
TEST_F(ServicesTest, ExistingServicesStayAsTheyWere)
{
    SetupMachine m("win2000");
    m.MakeDir("C:\\Old");
    AddService("JEXSRV", "C:\\Old\\JEXSERV.EXE", false);
    AddService("JEXCOM", "C:\\Old\\JEXCOM.EXE", false);
    gSetup.installCommServer = 1;
    InstallServices("C:\\Zoruvo");
    EXPECT_EQ(ReadRegValue(Key("JEXSRV").c_str(), "ImagePath").bytes,
              std::string("C:\\Old\\JEXSERV.EXE") + '\0');
    EXPECT_EQ(ReadRegValue(Key("JEXSRV").c_str(), "Start").bytes, Dword(SERVICE_DEMAND_START));
    EXPECT_EQ(ServiceState("JEXCOM"), SERVICE_STOPPED);
}

// A JEXSRV deleted while another program holds it open stays marked for
// deletion: creation is retried until it is gone, or given up with a
// message naming the service.
SC_HANDLE gHeld = nullptr;
int gPauses = 0;

TEST_F(ServicesTest, CreationRetriesWhileMarkedForDeletion)
{
    SetupMachine m("nt4");
    m.MakeDir("C:\\Zoruvo");
    AddService("JEXSRV", "C:\\Zoruvo\\OLD.EXE", false);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    gHeld = OpenServiceA(manager, "JEXSRV", SERVICE_ALL_ACCESS);
    ASSERT_NE(gHeld, nullptr);
    ASSERT_TRUE(DeleteService(gHeld));
    gPauses = 0;
    // The other program lets go during the third pause.
    gServiceRetry.pause = [](DWORD milliseconds) {
        EXPECT_EQ(milliseconds, 500u);
        if (++gPauses == 3)
            CloseServiceHandle(gHeld);
    };
    InstallServices("C:\\Zoruvo");
    EXPECT_EQ(gPauses, 3);
    EXPECT_EQ(ReadRegValue(Key("JEXSRV").c_str(), "ImagePath").bytes,
              std::string("C:\\Zoruvo\\JEXSERV.EXE") + '\0');
    CloseServiceHandle(manager);
}

TEST_F(ServicesTest, CreationGivesUpNamingTheService)
{
    SetupMachine m("nt4");
    m.MakeDir("C:\\Zoruvo");
    AddService("JEXSRV", "C:\\Zoruvo\\OLD.EXE", false);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE held = OpenServiceA(manager, "JEXSRV", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(DeleteService(held));
    gPauses = 0;
    gServiceRetry.attempts = 4;
    gServiceRetry.pause = [](DWORD) { ++gPauses; };

    win32::Desktop desktop;
    Session session(desktop);
    int result = 0;
    jex::test::StartWork(
        session,
        [] {
            InstallServices("C:\\Zoruvo");
            return 1;
        },
        &result);
    std::string error;
    jex::test::ExpectBox(session, "cannot register the service JEXSRV", "JEX Setup",
                         MB_ICONWARNING);
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    jex::test::EndWork(session);
    EXPECT_EQ(gPauses, 3) << "four attempts, three pauses between them";
    CloseServiceHandle(held);
    CloseServiceHandle(manager);
    EXPECT_EQ(ServiceState("JEXSRV"), 0u) << "gone once the last handle closed, never re-created";
}

// The warning lists what runs; OK checks again, Cancel ends the program.
TEST_F(ServicesTest, CheckRunningServicesWarnsUntilStopped)
{
    struct Case {
        const char *name;
        bool srv, com, snmp;
        int mode, snmpOption;
        const char *list;  // between the two line breaks; null when no warning
    };
    const Case cases[] = {
        {"nothing runs", false, false, false, SETUP_MODE_FRESH, 0, nullptr},
        {"JEXSRV alone", true, false, false, SETUP_MODE_FRESH, 0, "JEXSRV"},
        {"all three, uninstall", true, true, true, SETUP_MODE_UNINSTALL, 0,
         "JEXSRV, JEX Communications Service, SNMP"},
        {"SNMP only, option off", false, false, true, SETUP_MODE_REPLACE, 0, ""},
        {"SNMP with the option", false, false, true, SETUP_MODE_FRESH, 1, "SNMP"},
        {"JEXCOM and SNMP, option off", false, true, true, SETUP_MODE_FRESH, 0,
         "JEX Communications Service"},
    };
    for (const Case &c : cases) {
        SetupMachine m("nt4");
        m.MakeDir("C:\\Zoruvo");
        AddService("JEXSRV", "C:\\Zoruvo\\JEXSERV.EXE", c.srv);
        AddService("JEXCOM", "C:\\Zoruvo\\JEXCOM.EXE", c.com);
        AddService("SNMP", "C:\\WINNT\\SYSTEM32\\snmp.exe", c.snmp);
        gSetup.setupMode = c.mode;
        gSetup.installSnmpAgent = c.snmpOption;

        win32::Desktop desktop;
        Session session(desktop);
        int result = -1;
        jex::test::StartWork(
            session, [] { return CheckRunningServices(); }, &result);
        std::string error;
        if (c.list != nullptr) {
            const std::string text =
                std::string("Warning: Your system has the following services running: \n\n") +
                c.list + "\n\nYou must stop all JEX services before continuing.";
            // Asked again after OK while the services still run.
            for (int ask = 0; ask < 2; ++ask) {
                const Shown shown =
                    jex::test::ExpectBox(session, "following services running", "JEX Setup",
                                         MB_ICONINFORMATION | MB_OKCANCEL);
                EXPECT_EQ(shown.text, text) << c.name;
                if (ask == 1) {
                    for (const char *name : {"JEXSRV", "JEXCOM", "SNMP"})
                        jex::test::SetServiceRunning(name, false);
                }
                ASSERT_TRUE(session.Answer(IDOK, error)) << error;
            }
        }
        EXPECT_FALSE(jex::test::EndWork(session)) << c.name;
        EXPECT_EQ(result, 1) << c.name;
    }
}

TEST_F(ServicesTest, CancelAtTheWarningEndsTheProgram)
{
    SetupMachine m("nt4");
    m.MakeDir("C:\\Zoruvo");
    AddService("JEXSRV", "C:\\Zoruvo\\JEXSERV.EXE", true);
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    jex::test::StartWork(
        session, [] { return CheckRunningServices(); }, &result);
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("following services running", error)) << error;
    ASSERT_TRUE(session.Answer(IDCANCEL, error)) << error;
    EXPECT_TRUE(jex::test::EndWork(session)) << "WM_DESTROY posted to the main window";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ServiceState("JEXSRV"), SERVICE_RUNNING);
}

// A user who may not open the manager with every right: the check gives up
// after the bound instead of asking the manager for ever.
TEST_F(ServicesTest, ManagerOutOfReachGivesUp)
{
    jex::test::ServicesMachine m("win2000", "[user]\nname = \"Joe\"\ngroups = [\"Users\"]\n");
    ResetSetupState(&gSetup);
    std::strcpy(gSetup.caption, "JEX UnInstall");
    gServiceRetry.attempts = 3;
    gPauses = 0;
    gServiceRetry.pause = [](DWORD) { ++gPauses; };
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    jex::test::StartWork(
        session, [] { return CheckRunningServices(); }, &result);
    std::string error;
    jex::test::ExpectBox(session, "cannot reach the service control manager", "JEX UnInstall",
                         MB_ICONWARNING);
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    EXPECT_TRUE(jex::test::EndWork(session)) << "ends the program as Cancel does";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gPauses, 2);
}

TEST_F(ServicesTest, StopAndDeleteServicesKeepsSnmp)
{
    SetupMachine m("nt4");
    m.MakeDir("C:\\Zoruvo");
    AddService("JEXSRV", "C:\\Zoruvo\\JEXSERV.EXE", true);
    AddService("JEXCOM", "C:\\Zoruvo\\JEXCOM.EXE", false);
    AddService("SNMP", "C:\\WINNT\\SYSTEM32\\snmp.exe", true);
    StopAndDeleteServices();
    EXPECT_EQ(ServiceState("JEXSRV"), 0u);
    EXPECT_EQ(ServiceState("JEXCOM"), 0u);
    EXPECT_EQ(ServiceState("SNMP"), SERVICE_STOPPED);
    EXPECT_EQ(IsBroadcastServiceRunning(), 0);
}

TEST_F(ServicesTest, IsBroadcastServiceRunning)
{
    SetupMachine m("nt4");
    m.MakeDir("C:\\Zoruvo");
    EXPECT_EQ(IsBroadcastServiceRunning(), 0) << "no such service";
    AddService("JEXSRV", "C:\\Zoruvo\\JEXSERV.EXE", true);
    EXPECT_EQ(IsBroadcastServiceRunning(), 1);
    SetupMachine w("win98");
    EXPECT_EQ(IsBroadcastServiceRunning(), 0) << "no service control manager";
    EXPECT_EQ(CheckRunningServices(), 1) << "no service control manager, nothing runs";
}

TEST_F(ServicesTest, CloseSnmpAgent95)
{
    SetupMachine m("win95");
    m.Put("C:\\WINDOWS\\SNMP.EXE", "agent");
    ASSERT_TRUE(win32::StartSnmpAgent(m.machine()));
    CloseSnmpAgent95();
    EXPECT_FALSE(win32::SnmpAgentRunning(m.machine()));
    std::string ran;
    win32::ReadHostFile(m.folder() + "/m/ran.log", ran);
    EXPECT_EQ(ran.find("SNMP -close") == std::string::npos, false) << ran;
}

}  // namespace
