#include "tests/setup-shell/shell_doubles.h"

#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/shell/pending_operations.h"
#include "setup/uninstall/uninstall.h"

namespace jex::test {
ShellDoubles gDoubles;
}

using jex::test::gDoubles;

int IsBroadcastServiceRunning()
{
    gDoubles.calls.push_back("IsBroadcastServiceRunning");
    return gDoubles.broadcastRunning;
}

void InstallServices(const char *installDir)
{
    gDoubles.calls.push_back(std::string("InstallServices ") + installDir);
}

void MoveLoggerFiles(const char *directory)
{
    gDoubles.calls.push_back(std::string("MoveLoggerFiles ") + directory);
}

int FinishNtInstall()
{
    gDoubles.calls.push_back("FinishNtInstall");
    return gDoubles.finishNtInstall;
}

int CreateProgramGroup(DWORD)
{
    gDoubles.calls.push_back("CreateProgramGroup");
    return gDoubles.programGroup;
}

int IsAdministrator()
{
    gDoubles.calls.push_back("IsAdministrator");
    return gDoubles.administrator;
}

int EnableShutdownPrivilege()
{
    gDoubles.calls.push_back("EnableShutdownPrivilege");
    return gDoubles.shutdownPrivilege;
}

// Removes the version's history record, as the uninstall engine does when it
// succeeds, so that the sequence after it sees the history it would.
int UninstallVersion(const char *directory)
{
    gDoubles.calls.push_back(std::string("UninstallVersion ") + directory);
    if (gDoubles.uninstallShowsBox)
        MessageBoxA(nullptr, "uninstalling", "test", MB_OK);
    if (gDoubles.uninstallResult)
        RemoveInstallRecord(directory);
    return gDoubles.uninstallResult;
}
