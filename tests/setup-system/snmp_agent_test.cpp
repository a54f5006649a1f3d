// The SNMP agent: its two keys, the master agent warning, the jexelog.ini
// rewrite on NT, and the registration after an uninstall.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/automation/session.h"
#include "platform/win32/user32/desktop.h"
#include "setup/engine/install_history.h"
#include "setup/system/snmp_agent.h"
#include "tests/setup-engine/setup_machine.h"
#include "tests/setup-system/system_test_support.h"

namespace {

using jex::test::ReadRegValue;
using jex::test::RegKeyExists;
using jex::test::SetupMachine;
using win32::automation::Session;
using win32::automation::Shown;

constexpr const char *kAgentKey = "SOFTWARE\\JEX\\SNMP\\SCSI_SYSTEM_AGENT\\CurrentVersion";
constexpr const char *kExtensionAgents =
    "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\ExtensionAgents";

TEST(RegisterSnmpAgent, WritesBothKeysWarningWithoutMasterAgent)
{
    struct Case {
        const char *os;
        bool snmpService;  // NT: the SNMP service is installed
        bool warned;
    };
    const Case cases[] = {
        {"nt4", false, true},
        {"win2000", true, false},
        {"win95", false, false},  // RunServices is there on every 95/98
    };
    for (const Case &c : cases) {
        SetupMachine m(c.os);
        m.MakeDir(gSetup.installDir);
        if (c.snmpService)
            jex::test::AddService("SNMP", "C:\\WINNT\\SYSTEM32\\snmp.exe", false);
        win32::Desktop desktop;
        Session session(desktop);
        int result = -1;
        jex::test::StartWork(
            session, [] { return RegisterSnmpAgent(); }, &result);
        std::string error;
        if (c.warned) {
            const Shown shown =
                jex::test::ExpectBox(session, "master-agent", "WARNING!!", MB_ICONWARNING);
            EXPECT_EQ(shown.text, "The Microsoft SNMP master-agent has not been\nfound, you must "
                                  "install it later for "
                                  "JEX SNMP\nsubagent to work.\n ");
            ASSERT_TRUE(session.Answer(IDOK, error)) << error;
        }
        jex::test::EndWork(session);
        EXPECT_EQ(result, 1) << c.os;
        EXPECT_EQ(ReadRegValue(kAgentKey, "Pathname").bytes,
                  std::string(gSetup.installDir) + "\\JEXAGENT.DLL" + '\0')
            << c.os;
        EXPECT_EQ(ReadRegValue(kExtensionAgents, "jexscsi").bytes, std::string(kAgentKey) + '\0')
            << c.os;
    }
}

TEST(RegisterSnmpAgent, SwitchesOnTheLoggerModuleOnNt)
{
    const std::string longLine = std::string(300, 'x') + "JEXSNMP\r\n";
    const std::string before =
        "[modules]\r\n;module=JEXSNMP\r\nmodule=jexdisk\r\nmodule=jexsnmp\r\n" + longLine;
    // The long line is read in pieces of 255: only the piece holding the word changes.
    const std::string after =
        "[modules]\r\nmodule=jexsnmp\r\nmodule=jexdisk\r\nmodule=jexsnmp\r\n" +
        std::string(255, 'x') + "module=jexsnmp\r\n";
    for (const char *os : {"nt4", "win98"}) {
        SetupMachine m(os);
        const bool nt = std::string(os) == "nt4";
        if (nt)
            jex::test::AddService("SNMP", "C:\\WINNT\\SYSTEM32\\snmp.exe", false);
        m.MakeDir(gSetup.installDir);
        const std::string ini = std::string(gSetup.installDir) + "\\jexelog.ini";
        m.Put(ini, before);
        EXPECT_EQ(RegisterSnmpAgent(), 1) << os;
        EXPECT_EQ(m.Get(ini), nt ? after : before) << os;
        RegisterSnmpAgent();
        EXPECT_EQ(m.Get(ini), nt ? after : before) << os << ": a second run changes nothing";
    }
}

TEST(UpdateSnmpAgentRegistration, FollowsTheVersionsThatRemain)
{
    SetupMachine m("nt4");
    jex::test::AddService("SNMP", "C:\\WINNT\\SYSTEM32\\snmp.exe", false);
    ASSERT_EQ(RegisterSnmpAgent(), 1);
    m.Put(gSetup.historyPath,
          "[Main]\r\nTimesInstalled=2\r\nnumber1=C:\\One\r\nnumber2=D:\\Two\r\n");
    UpdateSnmpAgentRegistration();
    EXPECT_EQ(ReadRegValue(kAgentKey, "Pathname").bytes,
              std::string("D:\\Two\\JEXAGENT.DLL") + '\0');

    SetRecordCount(0);
    UpdateSnmpAgentRegistration();
    EXPECT_FALSE(RegKeyExists("SOFTWARE\\JEX\\SNMP"));
    EXPECT_TRUE(RegKeyExists("SOFTWARE\\JEX"));
    EXPECT_FALSE(ReadRegValue(kExtensionAgents, "jexscsi").found);
    EXPECT_TRUE(RegKeyExists(kExtensionAgents));
    UpdateSnmpAgentRegistration();  // nothing left to remove: no change, no failure
    EXPECT_TRUE(RegKeyExists("SOFTWARE\\JEX"));
}

}  // namespace
