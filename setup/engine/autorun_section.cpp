#include <cstdio>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "setup/engine/profile_text.h"
#include "setup/engine/setup_script.h"
#include "setup/shell/setup_state.h"
#include "setup/uninstall/uninstall.h"

namespace {

// Option values are read into 20 bytes.
constexpr int OPTION_SIZE = 20;

// Reads an [Autorun] option key: 1 when it says YES in any case, else 0
// (a missing key reads "NO ENTRY" and so switches its option off).
int ReadAutorunOption(const char *key, const char *scriptPath)
{
    char value[OPTION_SIZE];
    GetPrivateProfileStringA("Autorun", key, NO_ENTRY, value, sizeof value, scriptPath);
    return CompareTextIgnoringCase(value, "YES") == 0 ? 1 : 0;
}

}  // namespace

int ReadAutorunSection(const char *scriptPath)
{
    char pathname[DIR_TEXT_MAX + 1];
    GetPrivateProfileStringA("Autorun", "Pathname", NO_ENTRY, pathname, sizeof pathname, scriptPath);
    if (IsNoEntry(pathname)) return 0;

    char program[DIR_TEXT_MAX + 16];
    std::snprintf(program, sizeof program, "%s\\ZORUVO.EXE", pathname);
    if (_access(program, 0) == 0) {
        UninstallVersion(pathname);  // what it leaves behind is overwritten by the install
        gSetup.setupMode = SETUP_MODE_REPLACE;
    }
    CopyText(gSetup.installDir, sizeof gSetup.installDir, pathname);

    gSetup.installProgramFiles = ReadAutorunOption("Zoruvo", scriptPath);
    ReadAutorunOption("Jexsnmp", scriptPath);  // read, but never switches the agent on
    gSetup.installSnmpAgent = 0;
    gSetup.installDriver = ReadAutorunOption("Driver", scriptPath);
    char title[OPTION_SIZE];
    GetPrivateProfileStringA("Autorun", "WindowTitle", NO_ENTRY, title, sizeof title, scriptPath);
    if (!IsNoEntry(title)) CopyText(gSetup.caption, sizeof gSetup.caption, title);
    gSetup.installCommServer = ReadAutorunOption("Jexscom", scriptPath);
    gSetup.enableBroadcastService = ReadAutorunOption("Jexelog", scriptPath);
    gSetup.autorunMode = 1;
    return 1;
}
