// UninstallVersion: every file the install history lists for the
// directory, the logger data files, the directory, its history record and
// App Paths key, then what depends on the versions that remain (the
// communications engine keys, the SNMP agent registration, the program
// group, on NT the history file itself). The history record goes before the
// counts are read, so the later steps see only the versions that remain.
#include "setup/uninstall/uninstall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/shell/setup_state.h"
#include "setup/system/comm_engine.h"
#include "setup/system/program_group.h"
#include "setup/system/services.h"
#include "setup/system/snmp_agent.h"
#include "setup/system/system_paths.h"

namespace {

// Longest list of a section's key names that is read.
constexpr DWORD KEY_LIST_SIZE = 32768;

// k for a key named "file<k>" (any case, k from 1 without leading zeros); else 0.
int FileNumberOfKey(const char *name)
{
    char head[5];
    CopyText(head, sizeof head, name);
    const char *digits = name + 4;
    if (CompareTextIgnoringCase(head, "file") != 0 || *digits < '1' || *digits > '9' ||
        std::strlen(digits) > 9) {
        return 0;
    }
    for (const char *d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9')
            return 0;
    }
    return std::atoi(digits);
}

// "Filecount" of the directory's section (read into 10 bytes; missing is
// 0), bounded by the highest file<k> key the section holds: the keys above
// it read "NO ENTRY" anyway, and a damaged count would keep the uninstall
// busy for hours.
int ReadFileCount(const char *directory)
{
    char value[10];
    GetPrivateProfileStringA(directory, "Filecount", NO_ENTRY, value, sizeof value,
                             gSetup.historyPath);
    const int count = std::atoi(value);
    if (count <= 0)
        return 0;
    char *names = static_cast<char *>(LocalAlloc(LMEM_FIXED, KEY_LIST_SIZE));
    if (names == nullptr)
        return count;
    const DWORD length =
        GetPrivateProfileStringA(directory, nullptr, "", names, KEY_LIST_SIZE, gSetup.historyPath);
    int last = 0;
    for (const char *name = names; name < names + length && *name != '\0';
         name += std::strlen(name) + 1) {
        const int k = FileNumberOfKey(name);
        if (k > last && k <= count)
            last = k;
    }
    const bool cut = length + 2 >= KEY_LIST_SIZE;  // the list did not fit: keep the count
    LocalFree(names);
    return cut ? count : last;
}

// 0 when a listed file exists but may not be written (read-only, or access
// denied): the uninstall is then refused before anything changes.
int AreListedFilesWritable(const char *directory, int count)
{
    for (int i = 1; i <= count; ++i) {
        char path[HISTORY_FILE_MAX + 1];
        if (!ReadFileEntry(directory, i, gSetup.historyPath, path))
            continue;
        if (_access(path, 6) != 0 && errno == EACCES)
            return 0;
    }
    return 1;
}

// Deletes `path`; 1 when it is gone (or was never there).
int DeleteListedFile(const char *path)
{
    if (DeleteFileA(path))
        return 1;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
}

// Deletes every listed file. A file that resists gets a warning and one
// more attempt; 0 when any still resists.
int DeleteListedFiles(const char *directory, int count)
{
    int removed = 1;
    for (int i = 1; i <= count; ++i) {
        char path[HISTORY_FILE_MAX + 1];
        if (!ReadFileEntry(directory, i, gSetup.historyPath, path))
            continue;
        if (DeleteListedFile(path))
            continue;
        char text[HISTORY_FILE_MAX + 48];
        std::snprintf(text, sizeof text, "Warning: cannot remove file:%s.", path);
        MessageBoxA(gSetup.mainWindow, text, gSetup.caption, MB_ICONINFORMATION);
        if (!DeleteListedFile(path))
            removed = 0;
    }
    return removed;
}

// Deletes one file found among the logger's files jexelog.*.
void DeleteFoundFile(const char *path, const char *, void *)
{
    _unlink(path);
}

void DeleteAppPaths()
{
    HKEY appPaths = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                      0, KEY_ALL_ACCESS, &appPaths) != ERROR_SUCCESS) {
        return;
    }
    RegDeleteKeyA(appPaths, "Zoruvo.exe");
    RegCloseKey(appPaths);
}

// The last version gone on NT 4 or 2000: its VxD, the group and the
// history file itself.
void RemoveLastNtVersion()
{
    char path[SYSTEM_PATH_SIZE];
    if (JoinPath(path, sizeof path, gSetup.windowsDir, "ZORUVO.386"))
        _unlink(path);
    SendProgmanCommand(gSetup.ddeInstance, "[DeleteGroup(JEX Vandrel)]");
    _unlink(gSetup.historyPath);
}

// 0 when the user cancelled the services warning; else stops and deletes
// the services unless a replace keeps them for the install to re-create.
int StopServicesForUninstall()
{
    if (!CheckRunningServices())
        return 0;
    if (gSetup.setupMode != SETUP_MODE_REPLACE) {
        gSetup.uninstallChangedSystem = 1;
        StopAndDeleteServices();
    }
    return 1;
}

}  // namespace

int UninstallVersion(const char *directory)
{
    gSetup.uninstallChangedSystem = 0;
    const int count = ReadFileCount(directory);
    if (!AreListedFilesWritable(directory, count))
        return 0;

    const bool win9x = IsWin9xKind(gSetup.osKind);
    if (win9x) {
        CloseSnmpAgent95();
    } else if (!StopServicesForUninstall()) {
        return 0;
    }

    gSetup.uninstallChangedSystem = 1;
    int result = DeleteListedFiles(directory, count);
    ForEachMatchingFile(directory, "jexelog.*", DeleteFoundFile, nullptr);  // failures ignored
    _rmdir(directory);  // stays when it still holds files
    RemoveInstallRecord(directory);
    DeleteAppPaths();
    RemoveCommEngineSettings();
    if (win9x)
        UpdateSnmpAgentRegistration();

    const int remaining = GetRecordCount();
    const int kind = gSetup.osKind;
    if (remaining == 0 && (kind == OS_KIND_NT40 || kind == OS_KIND_NT_OTHER)) {
        RemoveLastNtVersion();
    } else if (remaining != 0 || win9x) {
        RemoveVersionFromGroup(directory, remaining);
    }

    if (kind == OS_KIND_NT40 && !StopServicesForUninstall())
        return 0;
    UpdateSnmpAgentRegistration();
    return result;
}
