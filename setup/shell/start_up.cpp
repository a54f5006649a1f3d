// The installer's start-up: mode, paths and OS kind, the script, the
// notices that may end the program before any page, the main window, the
// first step and the message loop.
#include <cstdio>
#include <cstring>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/engine/setup_script.h"
#include "setup/shell/page_templates.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/pending_operations.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "setup/system/driver_install.h"

namespace {

// The module path is read into 128 bytes.
constexpr int MODULE_PATH_SIZE = 128;
constexpr int SETUP_NAME_LENGTH = 10;      // "\SETUP.EXE"
constexpr int UNINSTALL_NAME_LENGTH = 13;  // "\JEXUNINS.EXE"

void CutModulePath(const char *modulePath, int cut)
{
    const int length = static_cast<int>(std::strlen(modulePath));
    const int keep = length > cut ? length - cut : 0;
    const int size = static_cast<int>(sizeof gSetup.sourceDir);
    const int n = keep < size - 1 ? keep : size - 1;
    std::memcpy(gSetup.sourceDir, modulePath, static_cast<std::size_t>(n));
    gSetup.sourceDir[n] = '\0';
}

HWND CreateMainWindow()
{
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = gSetup.instanceHandle;
    wc.hIcon = LoadIconA(gSetup.instanceHandle, MAKEINTRESOURCE(PROGRAM_ICON));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = gSetup.caption;
    if (RegisterClassA(&wc) == 0)
        return nullptr;
    return CreateWindowExA(0, gSetup.caption, gSetup.caption, WS_OVERLAPPED, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                           gSetup.instanceHandle, nullptr);
}

// Boxes of the start-up, owned by the main window and titled with the caption.
void StartUpBox(const char *text)
{
    MessageBoxA(gSetup.mainWindow, text, gSetup.caption, MB_OK | MB_ICONINFORMATION);
}

const char kDriverNote[] =
    "Note: The JEXI20 driver is not installed. You will need to install the driver before\n"
    "you can access JEX Tarno controllers in this system.\n";
const char kNoVersions[] = "Unable to detect any versions of JEX Vandrel\non your system.";
const char kOneVersion[] = "Only one version of JEX Vandrel may be installed on\na Windows 95/98 "
                           "system at a time.  Please unInstall the "
                           "other\nversion and run Setup again.";
const char kSetupNoAdmin[] = "Setup has detected that you do not have Administrator "
                             "access.\n\nSetup cannot properly install JEX "
                             "Vandrel without\nAdministrator access.  To install JEX Vandrel, "
                             "please\nrun Setup from an account that has "
                             "Administrator access.";
const char kUninstallNoAdmin[] = "UnInstall has detected that you do not have Administrator "
                                 "access.\n\nUnInstall cannot properly uninstall JEX "
                                 "Vandrel without\nAdministrator access.  To uninstall JEX "
                                 "Vandrel, please\nrun UnInstall from an account that "
                                 "has Administrator access.";

// Ends the program from the start-up, before any page: the main window goes
// away and no message loop runs.
int EndStartUp()
{
    NoteEnding(ENDING_STARTUP);
    if (gSetup.mainWindow != nullptr) {
        DestroyWindow(gSetup.mainWindow);
        gSetup.mainWindow = nullptr;
    }
    return 0;
}

}  // namespace

int IsUninstallCommandLine(const char *commandLine)
{
    return commandLine != nullptr && CompareTextIgnoringCase(commandLine, "-uninstall") == 0 ? 1
                                                                                             : 0;
}

int DetectOsKind(int fallback)
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return fallback;
    switch (info.dwPlatformId) {
    case 0: return OS_KIND_WIN32S;
    case 1: return info.dwMinorVersion == 0 ? OS_KIND_WIN95 : OS_KIND_WIN98;
    case 2:
        if (info.dwMajorVersion == 3 && info.dwMinorVersion == 10)
            return OS_KIND_NT310;
        if (info.dwMajorVersion == 3 && info.dwMinorVersion == 51)
            return OS_KIND_NT351;
        if (info.dwMajorVersion == 4)
            return OS_KIND_NT40;
        return OS_KIND_NT_OTHER;
    default: return OS_KIND_NT_OTHER;
    }
}

void SetKindDefaults()
{
    const bool win9x = IsWin9xKind(gSetup.osKind);
    CopyText(gSetup.driverSubdir, sizeof gSetup.driverSubdir,
             win9x ? "\\IOSUBSYS\\" : "\\DRIVERS\\");
    CopyText(gSetup.driverFileName, sizeof gSetup.driverFileName,
             win9x ? "jexi2o.mpd" : "jexi2o.sys");
    if (win9x) {
        gSetup.pageColorIndex = COLOR_BTNFACE;
        CopyText(gSetup.installDir, sizeof gSetup.installDir, "C:\\Program Files\\Zoruvo");
    }
    BuildScriptPath();
    std::snprintf(gSetup.historyPath, sizeof gSetup.historyPath, "%s\\JEXSETUP.INI",
                  gSetup.windowsDir);
}

int RunSetup(HINSTANCE instance, const char *commandLine)
{
    ResetSetupState(&gSetup);
    gSetupResult = SETUP_RESULT{};
    BindPageProcs(0);
    ForgetPageBrush();

    gSetup.instanceHandle = instance;
    gSetup.broadcastServiceWasRunning = IsBroadcastServiceRunning() ? 1 : 0;

    char modulePath[MODULE_PATH_SIZE];
    DWORD length = GetModuleFileNameA(nullptr, modulePath, sizeof modulePath);
    if (length >= sizeof modulePath)
        length = sizeof modulePath - 1;
    modulePath[length] = '\0';
    if (IsUninstallCommandLine(commandLine))
        gSetup.setupMode = SETUP_MODE_UNINSTALL;
    const bool uninstall = gSetup.setupMode == SETUP_MODE_UNINSTALL;
    CutModulePath(modulePath, uninstall ? UNINSTALL_NAME_LENGTH : SETUP_NAME_LENGTH);

    std::snprintf(gSetup.caption, sizeof gSetup.caption, "JEX %s",
                  uninstall ? "UnInstall" : "Setup");
    UINT windowsLength = GetWindowsDirectoryA(gSetup.windowsDir, sizeof gSetup.windowsDir);
    if (windowsLength >= sizeof gSetup.windowsDir)
        gSetup.windowsDir[0] = '\0';

    gSetup.mainWindow = CreateMainWindow();
    if (gSetup.mainWindow == nullptr)
        return EndStartUp();  // WM_CREATE told the user why
    ShowWindow(gSetup.mainWindow, SW_SHOWMAXIMIZED);
    UpdateWindow(gSetup.mainWindow);

    gSetup.osKind = DetectOsKind(gSetup.osKind);
    SetKindDefaults();
    gSetup.autorunMode = ReadAutorunSection(gSetup.scriptPath);

    if (!IsDriverInstalled() && !gSetup.autorunMode)
        StartUpBox(kDriverNote);
    SetWindowTextA(gSetup.mainWindow, gSetup.caption);

    if (uninstall && GetRecordCount() == 0) {
        StartUpBox(kNoVersions);
        return EndStartUp();
    }
    if (!uninstall && IsWin9xKind(gSetup.osKind) && GetRecordCount() > 0) {
        if (!gSetup.autorunMode)
            StartUpBox(kOneVersion);
        return EndStartUp();
    }
    bool failed = false;
    if (gSetup.osKind == OS_KIND_NT40 && !IsAdministrator()) {
        if (!gSetup.autorunMode)
            StartUpBox(uninstall ? kUninstallNoAdmin : kSetupNoAdmin);
        failed = true;
    }
    if (!failed && !ReadSetupScript())
        failed = true;
    if (failed)
        return EndStartUp();

    PostStep(gSetup.autorunMode && !uninstall ? STEP_COPY : STEP_WELCOME);
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    gSetup.mainWindow = nullptr;
    return static_cast<int>(msg.wParam);
}
