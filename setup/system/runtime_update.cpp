#include "setup/system/runtime_update.h"

#include <cstdio>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/version/winver.h"
#include "setup/engine/expand_file.h"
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
        MoveFileExA(paths.system, nullptr, flags);
        MoveFileExA(paths.staged, paths.system, flags);
        return 1;
    }
    char wininit[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(wininit, sizeof wininit - 16);
    if (length == 0 || length >= sizeof wininit - 16) return 0;
    std::snprintf(wininit + length, sizeof wininit - length, "\\WININIT.INI");
    if (!WritePrivateProfileStringA("Rename", "NUL", paths.system, wininit)) return 0;
    if (!WritePrivateProfileStringA("Rename", paths.system, paths.staged, wininit)) return 0;
    return 1;
}
