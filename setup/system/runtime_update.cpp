#include "setup/system/runtime_update.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/version/winver.h"
#include "platform/win32/advapi32/registry.h"
#include "setup/engine/expand_file.h"
#include "setup/engine/profile_text.h"
#include "setup/shell/setup_state.h"

namespace {

// A directory text, "\SYSTEM32\" and a runtime name with its extension.
constexpr int PATH_SIZE = DIR_TEXT_MAX + 32;

// The paths of runtime `name`: on the medium, in the system directory, and
// staged beside it.
struct RUNTIME_PATHS {
    char source[PATH_SIZE];
    char system[PATH_SIZE];
    char staged[PATH_SIZE];
};

void BuildRuntimePaths(const char *name, RUNTIME_PATHS *paths)
{
    const bool win9x = IsWin9xKind(gSetup.osKind);
    std::snprintf(paths->source, sizeof paths->source, "%s\\%s.DL_", gSetup.sourceDir, name);
    std::snprintf(paths->system, sizeof paths->system, win9x ? "%s\\SYSTEM\\%s.DLL" : "%s\\SYSTEM32\\%s.DLL",
                  gSetup.windowsDir, name);
    std::snprintf(paths->staged, sizeof paths->staged, win9x ? "%s\\SYSTEM\\%s.JEX" : "%s\\SYSTEM32\\%s.JEX",
                  gSetup.windowsDir, name);
}

// Expands; 0 when a file did not open or the drive was full.
int ExpandRuntime(const char *source, const char *target)
{
    const LONG result = ExpandFileWhole(source, target);
    return (result == LZERROR_BADINHANDLE || result == LZERROR_BADOUTHANDLE || result == LZERROR_WRITE) ? 0 : 1;
}

// The 64-bit file version of `path` from its fixed version information:
// dwFileVersionMS high, dwFileVersionLS low. 0 when it cannot be read.
int ReadFileVersion(const char *path, ULONGLONG *version)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return 0;
    HLOCAL block = LocalAlloc(LMEM_FIXED, size);
    if (block == nullptr) return 0;
    int found = 0;
    void *fixed = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoA(path, handle, size, block) && VerQueryValueA(block, "\\", &fixed, &length) &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        const VS_FIXEDFILEINFO *info = static_cast<const VS_FIXEDFILEINFO *>(fixed);
        *version = (static_cast<ULONGLONG>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
        found = 1;
    }
    LocalFree(block);
    return found;
}

// Takes back the delayed delete of `path` that MoveFileExA appended last to
// the Session Manager's PendingFileRenameOperations (the pair "\??\path",
// ""), when the rename meant to follow it could not be scheduled: the
// restart must not delete a runtime library and put nothing in its place.
// Anything else in the value stays; nothing is reported.
void CancelDelayedDelete(const char *path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_ALL_ACCESS,
                      &key) != ERROR_SUCCESS) {
        return;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && size > 0) {
        char *data = static_cast<char *>(LocalAlloc(LMEM_FIXED, size + 2));
        if (data != nullptr &&
            RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE *>(data),
                             &size) == ERROR_SUCCESS) {
            data[size] = data[size + 1] = '\0';
            // Pairs of a source (never empty) and a target ("" deletes),
            // each NUL-terminated, up to an empty source.
            DWORD at = 0;
            DWORD lastPair = 0;
            bool lastDeletes = false;
            while (at < size && data[at] != '\0') {
                lastPair = at;
                at += static_cast<DWORD>(std::strlen(data + at)) + 1;
                lastDeletes = at < size && data[at] == '\0';
                at += static_cast<DWORD>(std::strlen(data + at)) + 1;
            }
            const char *source = data + lastPair;
            if (lastDeletes && std::strncmp(source, "\\??\\", 4) == 0 && CompareTextIgnoringCase(source + 4, path) == 0) {
                if (lastPair == 0) {
                    RegDeleteValueA(key, "PendingFileRenameOperations");
                } else {
                    data[lastPair] = '\0';  // the closing empty text, after the pair before
                    RegSetValueExA(key, "PendingFileRenameOperations", 0, REG_MULTI_SZ,
                                   reinterpret_cast<BYTE *>(data), lastPair + 1);
                }
            }
        }
        if (data != nullptr) LocalFree(data);
    }
    RegCloseKey(key);
}

}  // namespace

int UpdateRuntimeFiles()
{
    UpdateRuntimeFile("MSVCRT");
    return UpdateRuntimeFile("MSVCIRT");
}

int UpdateRuntimeFile(const char *name)
{
    RUNTIME_PATHS paths;
    BuildRuntimePaths(name, &paths);
    if (_access(paths.system, 0) != 0) return ExpandRuntime(paths.source, paths.system);

    if (!ExpandRuntime(paths.source, paths.staged)) return 0;
    ULONGLONG staged = 0;
    ULONGLONG installed = 0;
    if (!ReadFileVersion(paths.staged, &staged) || !ReadFileVersion(paths.system, &installed)) return 0;
    // An equal or newer system copy stays; the staged copy is left beside it.
    if (staged > installed) return ReplaceAtRestart(name);
    return 1;
}

int ReplaceAtRestart(const char *name)
{
    RUNTIME_PATHS paths;
    BuildRuntimePaths(name, &paths);
    if (!IsWin9xKind(gSetup.osKind)) {
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT;
        const BOOL deleteScheduled = MoveFileExA(paths.system, nullptr, flags);
        if (!MoveFileExA(paths.staged, paths.system, flags) && deleteScheduled) CancelDelayedDelete(paths.system);
        return 1;
    }
    char wininit[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(wininit, sizeof wininit - 16);
    if (length == 0 || length >= sizeof wininit - 16) return 0;
    std::snprintf(wininit + length, sizeof wininit - length, "\\WININIT.INI");
    if (!WritePrivateProfileStringA("Rename", "NUL", paths.system, wininit)) return 0;
    if (!WritePrivateProfileStringA("Rename", paths.system, paths.staged, wininit)) {
        // The delete just written is the first NUL entry: without its
        // rename the restart would only delete the library.
        WritePrivateProfileStringA("Rename", "NUL", nullptr, wininit);
        return 0;
    }
    return 1;
}
