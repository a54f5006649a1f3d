#include "setup/engine/copy_engine.h"

#include <cerrno>
#include <cstdio>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/expand_file.h"
#include "setup/engine/profile_text.h"
#include "setup/engine/progress_layout.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/system/comm_engine.h"
#include "setup/system/driver_install.h"
#include "setup/system/runtime_update.h"
#include "setup/system/services.h"
#include "setup/system/snmp_agent.h"

namespace {

// A directory text, a backslash and a file name.
constexpr int PATH_SIZE = DIR_TEXT_MAX + 1 + FILE_NAME_MAX + 1;

// The progress bar while the files are copied: the inner bar starts one
// pixel inside `progressRect` on either side.
struct PROGRESS_BAR {
    unsigned barWidths[FILE_TABLE_ENTRIES];  // columns each entry fills, adding up to the inner width
};

void LayOutBar(PROGRESS_BAR *bar)
{
    const int *frame = gSetup.progressRect;
    const int innerLeft = frame[0] + 1;
    const int innerRight = frame[2] - 1;
    const unsigned innerWidth = innerRight > innerLeft ? static_cast<unsigned>(innerRight - innerLeft) : 0;
    LayOutProgressBar(innerWidth, gSetup.bytesRequired, gSetup.fileTable, gSetup.fileCount, bar->barWidths);
    gSetup.progressFilled = 0;  // the fills start at the inner left edge
}

// Fills entry `index`'s part of the bar, after the part filled so far, in
// the page colour with its red and green inverted, and notes the filled
// width for the page's repaints.
void FillBarPart(HWND page, PROGRESS_BAR *bar, int index)
{
    const int from = gSetup.progressFilled;
    const int to = from + static_cast<int>(bar->barWidths[index]);
    gSetup.progressFilled = to;
    HDC dc = GetDC(page);
    if (dc == nullptr) return;
    PaintProgressFill(dc, from, to);
    ReleaseDC(page, dc);
}

// Asks for disk `diskNumber` until `source` exists. Returns 0 on Cancel.
int WaitForSourceFile(HWND page, const char *source, int diskNumber)
{
    while (_access(source, 0) != 0) {
        char prompt[64];
        std::snprintf(prompt, sizeof prompt, "Please insert JEX Vandrel Disk #%d", diskNumber);
        MessageBeep(0xFFFF);
        // Only OK looks again; Cancel, or a box that could not be shown
        // (MessageBoxA answering 0), gives up.
        if (MessageBoxA(page, prompt, "Change Disks", MB_OKCANCEL | MB_ICONWARNING) != IDOK) return 0;
    }
    return 1;
}

// Expands every file of the file table into the install directory.
int CopyListedFiles(HWND page, PROGRESS_BAR *bar)
{
    for (int i = 0; i < gSetup.fileCount; ++i) {
        const FILE_ENTRY &entry = gSetup.fileTable[i];
        char target[PATH_SIZE];
        std::snprintf(target, sizeof target, "%s\\%s", gSetup.installDir, entry.targetName);
        SetDlgItemTextA(page, COPY_STATUS_CONTROL, target);
        char source[PATH_SIZE];
        std::snprintf(source, sizeof source, "%s\\%s", gSetup.sourceDir, entry.sourceName);
        if (!WaitForSourceFile(page, source, entry.diskNumber)) return 0;
        // Only a full drive stops the install; a file that cannot be read
        // or written otherwise is skipped.
        if (ExpandFile(source, target) == LZERROR_WRITE) {
            ShowOutOfDiskSpace(page);
            return 0;
        }
        FillBarPart(page, bar, i);
    }
    return 1;
}

// The install directory, the uninstaller copy and the listed files.
int CopyProgramFiles(HWND page)
{
    // A drive too full for the directory takes none of the files either.
    if (CreateDirectoryChain(gSetup.installDir) != 0 && errno == ENOSPC) {
        ShowOutOfDiskSpace(page);
        return 0;
    }
    PROGRESS_BAR bar;
    LayOutBar(&bar);
    // An empty drive then only makes the existence test fail.
    SetErrorMode(SEM_FAILCRITICALERRORS);

    char source[PATH_SIZE];
    char target[PATH_SIZE];
    std::snprintf(source, sizeof source, "%s\\%s", gSetup.sourceDir, "setup.exe");
    std::snprintf(target, sizeof target, "%s\\%s", gSetup.windowsDir, "jexunins.exe");
    if (ExpandFileWhole(source, target) == LZERROR_WRITE) {
        ShowOutOfDiskSpace(page);
        return 0;
    }
    std::snprintf(target, sizeof target, "%s\\SETUP.JEX", gSetup.installDir);
    if (_access(target, 0) == 0) _unlink(target);
    return CopyListedFiles(page, &bar);
}

void DeleteInstalledFile(const char *format)
{
    char path[PATH_SIZE];
    std::snprintf(path, sizeof path, format, gSetup.installDir);
    _unlink(path);
}

}  // namespace

int CopyInstallation(HWND page)
{
    UpdateRuntimeFiles();
    if (gSetup.autorunMode && gSetup.installDriver) {
        BackUpAndReplaceDriver();
        if (!IsDriverInstalled()) RegisterDriver();
        // On Cancel the services check has already ended setup.
        if (gSetup.setupMode != SETUP_MODE_REPLACE && gSetup.osKind == OS_KIND_NT40 &&
            !CheckRunningServices()) {
            return 0;
        }
    }
    if (gSetup.installProgramFiles && !CopyProgramFiles(page)) return 0;
    if (gSetup.installDriver) {
        CompareDriverVersions(0);
        RegisterDriver();
    }
    EnableDisabledDriver();
    if (gSetup.installCommServer) {
        WriteCommEngineSettings();  // its result does not decide the copy
    } else {
        // The file list may have brought the communications server.
        DeleteInstalledFile("%s\\jexscom.exe");
        DeleteInstalledFile("%s\\jexcom.exe");
    }
    if (gSetup.installSnmpAgent && !RegisterSnmpAgent()) {
        MessageBoxA(gSetup.mainWindow, "Unable to register SNMP with the system.", gSetup.caption,
                    MB_ICONWARNING);
        return 0;
    }
    if (!IsWin9xKind(gSetup.osKind)) return 1;

    const DriverVersionState state = CompareDriverVersions(0);
    if (state == NotInstalled || state == InstalledOlder) {
        ShowDriverNotice(state, gSetup.installedDriverVersion, gSetup.newDriverVersion);
    }
    return 1;
}

int CreateDirectoryChain(const char *path)
{
    char probe[MAX_PATH];
    if (!CopyText(probe, sizeof probe - 4, path)) return 1;  // longer than any directory
    std::size_t length = 0;
    while (probe[length] != '\0') ++length;
    if (length == 0 || probe[length - 1] != '\\') probe[length++] = '\\';
    CopyText(probe + length, static_cast<int>(sizeof probe - length), "NUL");
    if (_access(probe, 0) == 0) return 0;

    int lastError = 0;
    for (std::size_t i = 0; probe[i] != '\0'; ++i) {
        if (probe[i] != '\\') continue;
        probe[i] = '\0';
        // The drive part and existing directories fail, harmlessly.
        if (_mkdir(probe) != 0) lastError = errno;
        probe[i] = '\\';
    }
    if (_access(probe, 0) == 0) return 0;
    errno = lastError;
    return 1;
}
