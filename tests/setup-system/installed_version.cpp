#include "tests/setup-system/installed_version.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/ddeml/ddeml.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/system/comm_engine.h"
#include "setup/system/program_group.h"
#include "setup/system/services.h"
#include "setup/system/snmp_agent.h"
#include "tests/setup-system/system_test_support.h"

namespace jex::test {

void InstallVersion(SetupMachine &m, const VersionOptions &options)
{
    const bool win9x = IsWin9xKind(gSetup.osKind);
    CopyText(gSetup.installDir, sizeof gSetup.installDir, options.directory.c_str());
    gSetup.installCommServer = options.comm ? 1 : 0;
    gSetup.installSnmpAgent = options.snmp ? 1 : 0;
    m.MakeDir(options.directory);
    std::vector<std::string> files = {"ZORUVO.EXE", "JEXSERV.EXE", "jexelog.ini"};
    if (options.comm) {
        files.push_back("JEXCOM.EXE");
        files.push_back("JEXSCOM.EXE");
    }
    if (options.readMe) {
        files.push_back("README.TXT");
        files.push_back("READ.ME");
    }
    gSetup.fileCount = 0;
    for (const std::string &name : files) {
        m.Put(options.directory + "\\" + name,
              name == "ZORUVO.EXE" ? SignedFile(2, '3', options.subRevision) : name);
        FILE_ENTRY &entry = gSetup.fileTable[gSetup.fileCount++];
        CopyText(entry.targetName, sizeof entry.targetName, name.c_str());
    }
    m.Put(options.directory + "\\JEXELOG.001", "events");

    if (options.comm)
        WriteCommEngineSettings();
    if (options.snmp) {
        if (!win9x && !RegKeyExists("SYSTEM\\CurrentControlSet\\Services\\SNMP")) {
            AddService("SNMP", "C:\\WINNT\\SYSTEM32\\snmp.exe", false);
        }
        EXPECT_EQ(RegisterSnmpAgent(), 1) << options.directory;
    }
    EXPECT_EQ(CreateProgramGroup(gSetup.ddeInstance), 1) << options.directory;
    AddInstallRecord();
    if (!win9x) {
        EXPECT_EQ(FinishNtInstall(), 1) << options.directory;
        InstallServices(gSetup.installDir);
        // A quiet machine: the services warning is a test of its own.
        if (options.comm)
            SetServiceRunning("JEXCOM", false);
    }
}

std::vector<std::string> GroupItems(SetupMachine &m)
{
    std::vector<win32::ProgmanGroup> groups;
    std::string error;
    EXPECT_TRUE(win32::LoadProgmanGroups(m.machine().Folder(), groups, error)) << error;
    for (const win32::ProgmanGroup &g : groups) {
        if (CompareTextIgnoringCase(g.name.c_str(), "JEX Vandrel") != 0)
            continue;
        std::vector<std::string> items;
        for (const win32::ProgmanItem &item : g.items) {
            items.push_back(item.name + "|" + item.command + "|" + item.directory);
        }
        return items;
    }
    return {"<no group>"};
}

DdeClient::DdeClient()
{
    gSetup.ddeInstance = 0;
    EXPECT_EQ(DdeInitializeA(&gSetup.ddeInstance, nullptr, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR);
}

DdeClient::~DdeClient()
{
    DdeUninitialize(gSetup.ddeInstance);
    gSetup.ddeInstance = 0;
}

}  // namespace jex::test
