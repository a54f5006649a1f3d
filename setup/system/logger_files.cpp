// The event logger's files on the NT kinds, and the migration of an install
// of the older layout: FinishNtInstall and MoveLoggerFiles.
#include <cerrno>
#include <cstdio>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "setup/engine/expand_file.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/shell/setup_state.h"
#include "setup/system/comm_engine.h"
#include "setup/system/system_paths.h"

namespace {

// The older install's directory is read into this many bytes.
constexpr DWORD OLD_DIRECTORY_SIZE = 128;

// True for the logger's program and settings, which are not data files.
bool IsLoggerProgramFile(const char *name)
{
    return CompareTextIgnoringCase(name, "JEXELOG.EXE") == 0 ||
           CompareTextIgnoringCase(name, "JEXELOG.INI") == 0;
}

// Moves the engine DLL `name` of SYSTEM32 into `oldDirectory` (which ends
// with a backslash). Returns 0 after "Out of disk space"; else 1. The DLL
// in SYSTEM32 is deleted only once its copy succeeded, and an older
// install that named SYSTEM32 itself keeps it there: the copy onto itself
// would empty it and the delete then remove the only copy.
int MoveEngineDll(const char *oldDirectory, const char *name)
{
    char systemDir[SYSTEM_PATH_SIZE];
    char source[SYSTEM_PATH_SIZE];
    char target[SYSTEM_PATH_SIZE];
    std::snprintf(systemDir, sizeof systemDir, "%s\\SYSTEM32", gSetup.windowsDir);
    std::snprintf(source, sizeof source, "%s\\SYSTEM32\\%s", gSetup.windowsDir, name);
    if (_access(source, 0) != 0 || IsSameDirectory(oldDirectory, systemDir))
        return 1;
    if (!JoinPath(target, sizeof target, oldDirectory, name))
        return 1;
    const LONG copied = ExpandFile(source, target);
    if (copied == LZERROR_WRITE) {
        ShowOutOfDiskSpace(gSetup.mainWindow);
        return 0;
    }
    if (copied >= 0)
        _unlink(source);
    return 1;
}

// Reads HKLM "SOFTWARE\JEX\ZORUVO" PathName into `directory` (of
// OLD_DIRECTORY_SIZE bytes), opening each key on the way with KEY_READ; the
// opened keys stay in `keys` for the caller to close. 1 when all four calls
// succeeded and the text fits with its NUL.
int ReadOlderInstall(HKEY keys[3], char *directory)
{
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &keys[0]) != ERROR_SUCCESS)
        return 0;
    if (RegOpenKeyExA(keys[0], "JEX", 0, KEY_READ, &keys[1]) != ERROR_SUCCESS)
        return 0;
    if (RegOpenKeyExA(keys[1], "ZORUVO", 0, KEY_READ, &keys[2]) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    DWORD size = OLD_DIRECTORY_SIZE;
    if (RegQueryValueExA(keys[2], "PathName", nullptr, &type, reinterpret_cast<BYTE *>(directory),
                         &size) != ERROR_SUCCESS) {
        return 0;
    }
    // A value stored without its NUL is terminated here; one that fills all
    // 128 bytes without a NUL cannot be taken whole and counts as too long.
    if (size == 0 || directory[size - 1] != '\0') {
        if (size == OLD_DIRECTORY_SIZE)
            return 0;
        directory[size] = '\0';
    }
    return 1;
}

// The older layout: engine DLLs into its directory, its logger files into
// the install directory, its key removed. 0 after "Out of disk space".
int MigrateOlderInstall()
{
    HKEY keys[3] = {};
    char directory[OLD_DIRECTORY_SIZE] = "";
    int result = 1;
    if (ReadOlderInstall(keys, directory)) {
        if (!MoveEngineDll(directory, "JEXENGNT.DLL") ||
            !MoveEngineDll(directory, "JEXENG32.DLL")) {
            result = 0;
        } else {
            MoveLoggerFiles(directory);
            RegDeleteKeyA(keys[1], "ZORUVO");
            RegDeleteKeyA(keys[0], "JEX");  // refused while JEX has other subkeys
        }
    }
    for (int i = 2; i >= 0; --i) {
        if (keys[i] != nullptr)
            RegCloseKey(keys[i]);
    }
    return result;
}

// Moves one file found by MoveLoggerFiles into the install directory,
// unless it is the logger's program or settings; the source is deleted
// only once its copy succeeded.
void MoveLoggerFile(const char *path, const char *name, void *)
{
    char target[SYSTEM_PATH_SIZE];
    if (IsLoggerProgramFile(name) || !JoinPath(target, sizeof target, gSetup.installDir, name))
        return;
    if (ExpandFile(path, target) >= 0)
        _unlink(path);
}

// Writes JEX_NT.INI in text mode (line feeds reach the disk as CR LF). A
// file that cannot be created is not written. Returns 0 when the drive is
// too full for the file (no part of it is left), else 1.
int WriteLoggerSettings(const char *path)
{
    FILE *file = _fsopen(path, "w", _SH_DENYWR);
    if (file == nullptr)
        return errno == ENOSPC ? 0 : 1;
    std::fputs("[JEXLOGGER]\n", file);
    std::fprintf(file, "directory=%s\n", gSetup.installDir);
    std::fputs("eventLevel=1               ; threshold\n", file);
    std::fputs("timeInterval=1             ; 1-120 minutes\n", file);
    const bool written = !std::ferror(file);
    if (std::fclose(file) == 0 && written)
        return 1;
    _unlink(path);
    return 0;
}

}  // namespace

void MoveLoggerFiles(const char *directory)
{
    // The same directory under another spelling: the files are in place,
    // and copying one onto itself would truncate it.
    if (IsSameDirectory(directory, gSetup.installDir))
        return;
    ForEachMatchingFile(directory, "JEXELOG.*", MoveLoggerFile, nullptr);
}

int FinishNtInstall()
{
    if (!MigrateOlderInstall())
        return 0;

    char path[SYSTEM_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s\\JEX_NT.INI", gSetup.installDir);
    // A logger without its settings does not work: a full drive fails the
    // step as it does for the engine libraries.
    if (!WriteLoggerSettings(path)) {
        ShowOutOfDiskSpace(gSetup.mainWindow);
        return 0;
    }

    // Recorded with the install, so that an uninstall deletes it.
    const int count = static_cast<int>(
        GetPrivateProfileIntA(gSetup.installDir, "Filecount", 0, gSetup.historyPath));
    char text[16];
    std::snprintf(text, sizeof text, "%d", count + 1);
    WritePrivateProfileStringA(gSetup.installDir, "Filecount", text, gSetup.historyPath);
    WriteFileEntry(gSetup.installDir, count + 1, path, gSetup.historyPath);
    return 1;
}
