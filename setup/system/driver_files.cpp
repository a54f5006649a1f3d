// Copying the driver files into the system: the miniport and the class
// driver from the install directory, the INF from the medium, and the
// unattended install's backup and replacement of the installed miniport.
#include <cstdio>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "setup/engine/expand_file.h"
#include "setup/system/driver_install.h"
#include "setup/system/driver_paths.h"

namespace {

// Copies as the driver steps do: a source that does not open leaves the
// destination alone and counts as done; only a full drive is reported. A
// copy that fails leaves the destination as it was (a driver the system
// boots from is never left half written).
// Returns 0 after the "Out of disk space" box, else 1.
int CopyDriverPart(const char *source, const char *destination)
{
    if (ExpandFileWhole(source, destination) == LZERROR_WRITE) {
        ShowOutOfDiskSpace(gSetup.mainWindow);
        return 0;
    }
    return 1;
}

}  // namespace

void BuildSystemDriverPath(const char *fileName, char *path)
{
    char systemDir[DIR_TEXT_MAX + 1];
    const UINT length = GetSystemDirectoryA(systemDir, sizeof systemDir);
    if (length == 0 || length >= sizeof systemDir) systemDir[0] = '\0';
    std::snprintf(path, DRIVER_PATH_SIZE, "%s%s%s", systemDir, gSetup.driverSubdir, fileName);
}


void BuildInstalledDriverPath(const char *fileName, char *path)
{
    std::snprintf(path, DRIVER_PATH_SIZE, "%s%s%s%s", gSetup.windowsDir,
                  IsWin9xKind(gSetup.osKind) ? "\\SYSTEM" : "\\SYSTEM32", gSetup.driverSubdir, fileName);
}

int CopyDriverFile()
{
    char source[DRIVER_PATH_SIZE];
    char destination[DRIVER_PATH_SIZE];
    std::snprintf(source, sizeof source, "%s\\%s", gSetup.installDir, gSetup.driverFileName);
    BuildInstalledDriverPath(gSetup.driverFileName, destination);
    if (!CopyDriverPart(source, destination)) return 0;

    // The class driver is looked for at every call: an unattended driver
    // update registers the driver once before the files are copied, when
    // the install directory does not hold jexdisk.sys yet, and again after
    // the copy, when it does; the last call decides its Start value.
    if (gSetup.osKind != OS_KIND_NT40) return 1;
    std::snprintf(source, sizeof source, "%s\\%s", gSetup.installDir, "jexdisk.sys");
    BuildInstalledDriverPath("jexdisk.sys", destination);
    const LONG result = ExpandFileWhole(source, destination);
    if (result == LZERROR_BADINHANDLE) {
        // Without its file the class driver is registered disabled.
        gSetup.classDriverPresent = 0;
        return 1;
    }
    gSetup.classDriverPresent = 1;
    if (result == LZERROR_WRITE) {
        ShowOutOfDiskSpace(gSetup.mainWindow);
        return 0;
    }
    return 1;
}

int CopyDriverInf()
{
    if (gSetup.osKind != OS_KIND_NT40) return 1;
    char source[DRIVER_PATH_SIZE];
    char destination[DRIVER_PATH_SIZE];
    std::snprintf(source, sizeof source, "%s\\%s", gSetup.sourceDir, "OEMSETUP.INF");
    std::snprintf(destination, sizeof destination, "%s\\INF\\%s", gSetup.windowsDir, "JEXI2O.INF");
    return CopyDriverPart(source, destination);
}

int BackUpAndReplaceDriver()
{
    char installed[DRIVER_PATH_SIZE];
    char backup[DRIVER_PATH_SIZE];
    char source[DRIVER_PATH_SIZE];
    BuildSystemDriverPath(gSetup.driverFileName, installed);
    BuildSystemDriverPath("JEXI2O.BAK", backup);
    std::snprintf(source, sizeof source, "%s\\JEXI2O.SYS", gSetup.installDir);
    if (_access(installed, 0) == 0) ExpandFileWhole(installed, backup);
    ExpandFileWhole(source, installed);
    return 1;
}
