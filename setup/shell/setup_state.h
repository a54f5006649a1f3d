// The installer's setup state: the one process-wide record that every part
// of the installer reads and writes. Every field exists once; texts are byte
// strings in the ANSI code page, each in a fixed buffer one byte longer than
// the longest text the field holds.
#pragma once

#include "platform/win32/include/windef.h"

// OS kinds (`osKind`), the installer's code for the running Windows version.
enum : int {
    OS_KIND_WIN32S = 0,
    OS_KIND_NT310 = 1,
    OS_KIND_NT351 = 2,
    OS_KIND_NT40 = 3,
    OS_KIND_NT_OTHER = 4,  // Windows 2000 and later, and any unknown platform
    OS_KIND_WIN95 = 5,
    OS_KIND_WIN98 = 6,
};

// True for the 95/98 kinds; every other kind counts as NT.
inline bool IsWin9xKind(int osKind)
{
    return osKind == OS_KIND_WIN95 || osKind == OS_KIND_WIN98;
}

// Setup modes (`setupMode`).
enum : int {
    SETUP_MODE_FRESH = 0,    // install into a directory that holds no recorded version
    SETUP_MODE_REPLACE = 1,  // replace the version recorded for installDir
    SETUP_MODE_UNINSTALL = 2,
};

// Longest texts, in characters (the buffers hold one more for the NUL).
inline constexpr int CAPTION_MAX = 39;
inline constexpr int DIR_TEXT_MAX = 127;  // every directory text, no trailing backslash
inline constexpr int FILE_NAME_MAX = 127;
inline constexpr int NEW_DRIVER_VERSION_MAX = 11;
inline constexpr int INSTALLED_DRIVER_VERSION_MAX = 7;
inline constexpr int VERSION_TEXT_MAX = 11;
inline constexpr int PATH_TEXT_MAX = MAX_PATH - 1;  // scriptPath, historyPath
inline constexpr int DRIVER_NAME_MAX = 15;          // driverSubdir, driverFileName

inline constexpr int FILE_TABLE_ENTRIES = 64;

// One file to copy, in script order.
struct FILE_ENTRY {
    int diskNumber;                      // distribution disk that holds the file
    char sourceName[FILE_NAME_MAX + 1];  // file name on the disk, relative to sourceDir
    char targetName[FILE_NAME_MAX + 1];  // file name in installDir
    int fileSize;                        // bytes, from the script; weights the progress bar
};

struct SETUP_STATE {
    int setupMode;    // SETUP_MODE_*; 2 when started with "-uninstall"
    int osKind;       // OS_KIND_*; set once at start
    int autorunMode;  // 1: unattended install from the script's [Autorun] Pathname
    HINSTANCE instanceHandle;
    HWND mainWindow;        // owner of every page and of most message boxes
    HWND pleaseWaitWindow;  // the modeless please-wait window while it exists
    int waitCursorOn;       // 1 while the please-wait window is shown
    HCURSOR savedCursor;    // the cursor the last hourglass switch replaced
    char caption[CAPTION_MAX + 1];
    char sourceDir[DIR_TEXT_MAX + 1];
    char windowsDir[DIR_TEXT_MAX + 1];
    char scriptPath[PATH_TEXT_MAX + 1];
    char historyPath[PATH_TEXT_MAX + 1];
    char driverSubdir[DRIVER_NAME_MAX + 1];    // "\IOSUBSYS\" or "\DRIVERS\"
    char driverFileName[DRIVER_NAME_MAX + 1];  // "jexi2o.mpd" or "jexi2o.sys"
    char installDir[DIR_TEXT_MAX + 1];
    int pageColorIndex;  // system colour index of pages, text background and progress bar
    int installProgramFiles;
    int installDriver;
    int enableBroadcastService;
    int installSnmpAgent;
    int installCommServer;
    int classDriverPresent;
    int broadcastServiceWasRunning;
    char newDriverVersion[NEW_DRIVER_VERSION_MAX + 1];
    char installedDriverVersion[INSTALLED_DRIVER_VERSION_MAX + 1];
    int exitReturnStep;  // step command the exit confirmation's Back button posts
    char versionText[VERSION_TEXT_MAX + 1];
    int fileCount;  // valid entries in fileTable
    FILE_ENTRY fileTable[FILE_TABLE_ENTRIES];
    DWORD bytesRequired;  // sum of all script file sizes
    DWORD ddeInstance;    // DDE client instance for Program Manager
    int progressRect[4];  // left, top, right, bottom in the copy page's client coordinates
    // Pixel columns of the progress bar filled so far, counted from the
    // inner bar's left edge (progressRect left + 1); 0 until the first file
    // is copied. The copy page repaints this much of the fill on WM_PAINT.
    int progressFilled;
    // 1 once the last UninstallVersion began to change the system (deleted
    // the services or the first listed file); 0 when it ended before. Its
    // callers then say "has not changed your system in any way" only when
    // that is true.
    int uninstallChangedSystem;
};

// The one setup state of the process.
extern SETUP_STATE gSetup;

// Puts every field to its initial value.
void ResetSetupState(SETUP_STATE *state);
