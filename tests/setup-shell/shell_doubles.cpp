#include "tests/setup-shell/shell_doubles.h"

#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/shell/pending_operations.h"
#include "setup/uninstall/uninstall.h"

namespace jex::test {
ShellDoubles gDoubles;
}

using jex::test::gDoubles;

int DoubleIsBroadcastServiceRunning() asm("__wrap__Z25IsBroadcastServiceRunningv");
int DoubleIsBroadcastServiceRunning()
{
    gDoubles.calls.push_back("IsBroadcastServiceRunning");
    return gDoubles.broadcastRunning;
}

void DoubleInstallServices(const char *installDir) asm("__wrap__Z15InstallServicesPKc");
void DoubleInstallServices(const char *installDir)
{
    gDoubles.calls.push_back(std::string("InstallServices ") + installDir);
}

void DoubleMoveLoggerFiles(const char *directory) asm("__wrap__Z15MoveLoggerFilesPKc");
void DoubleMoveLoggerFiles(const char *directory)
{
    gDoubles.calls.push_back(std::string("MoveLoggerFiles ") + directory);
}

int DoubleFinishNtInstall() asm("__wrap__Z15FinishNtInstallv");
int DoubleFinishNtInstall()
{
    gDoubles.calls.push_back("FinishNtInstall");
    return gDoubles.finishNtInstall;
}

int DoubleCreateProgramGroup(DWORD) asm("__wrap__Z18CreateProgramGroupj");
int DoubleCreateProgramGroup(DWORD)
{
    gDoubles.calls.push_back("CreateProgramGroup");
    return gDoubles.programGroup;
}

int DoubleIsAdministrator() asm("__wrap__Z15IsAdministratorv");
int DoubleIsAdministrator()
{
    gDoubles.calls.push_back("IsAdministrator");
    return gDoubles.administrator;
}

int DoubleEnableShutdownPrivilege() asm("__wrap__Z23EnableShutdownPrivilegev");
int DoubleEnableShutdownPrivilege()
{
    gDoubles.calls.push_back("EnableShutdownPrivilege");
    return gDoubles.shutdownPrivilege;
}

// Removes the version's history record, as the uninstall engine does when it
// succeeds, so that the sequence after it sees the history it would.
int DoubleUninstallVersion(const char *directory) asm("__wrap__Z16UninstallVersionPKc");
int DoubleUninstallVersion(const char *directory)
{
    gDoubles.calls.push_back(std::string("UninstallVersion ") + directory);
    if (gDoubles.uninstallShowsBox)
        MessageBoxA(nullptr, "uninstalling", "test", MB_OK);
    if (gDoubles.uninstallResult)
        RemoveInstallRecord(directory);
    return gDoubles.uninstallResult;
}
