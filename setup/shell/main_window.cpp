// The maximised main window: its messages and the step commands.
#include <cstdio>

#include "platform/win32/ddeml/ddeml.h"
#include "platform/win32/user32/exit_windows.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/shell/page_templates.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/pending_operations.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"

namespace {

const char kFailureText[] = "The selected components have not been properly installed.\n\nYou "
                            "should run Setup in its entirety at a "
                            "later time to install the desired components.";

// WM_CREATE: without a DDE client instance the pages cannot work (the
// program group needs it), so setup says so and the window is not made.
LRESULT OnCreate(HWND window, LPARAM lParam)
{
    const CREATESTRUCTA *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
    if (create != nullptr)
        gSetup.instanceHandle = create->hInstance;
    gSetup.ddeInstance = 0;
    const UINT result = DdeInitializeA(&gSetup.ddeInstance, nullptr, APPCMD_CLIENTONLY, 0);
    if (result != DMLERR_NO_ERROR) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Setup could not start its DDE client (error 0x%04X).\n\n"
                      "Setup has not changed your system in any way.",
                      result);
        MessageBoxA(window, text, gSetup.caption, MB_OK | MB_ICONSTOP);
        gSetup.ddeInstance = 0;
        return -1;
    }
    BindPageProcs(1);
    return 0;
}

LRESULT OnSetCursor(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!gSetup.waitCursorOn)
        return DefWindowProcA(window, message, wParam, lParam);
    if (GetCursor() != gSetup.savedCursor) {
        ShowCursor(FALSE);
        gSetup.savedCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        ShowCursor(TRUE);
    }
    return 0;
}

// Step 505: the program group at once; then 118, the next step and 119 in
// that order, so the please-wait window shows while the record is written.
void RunProgramGroupStep()
{
    PostStep(STEP_WAIT_ON);
    int next = STEP_RECORD;
    if (gSetup.installProgramFiles && !CreateProgramGroup(gSetup.ddeInstance))
        next = STEP_FAILURE;
    PostStep(next);
    PostStep(STEP_WAIT_OFF);
}

// Step 506: on the NT kinds, the event log files of the version installed
// before this one move over, then the logger file and the services.
void RunSystemWorkStep()
{
    int next = STEP_SUCCESS;
    if (!IsWin9xKind(gSetup.osKind)) {
        const int n = GetRecordCount();
        if (n > 1) {
            char previous[HISTORY_DIR_MAX + 1];
            ReadRecordDirectory(n - 1, previous);
            MoveLoggerFiles(previous);
        }
        if (FinishNtInstall()) {
            InstallServices(gSetup.installDir);
        } else {
            next = STEP_FAILURE;
        }
    }
    PostStep(next);
}

void ShowPleaseWait()
{
    gSetup.waitCursorOn = 1;
    gSetup.pleaseWaitWindow =
        CreateDialogParamA(gSetup.instanceHandle, MAKEINTRESOURCE(DLG_PLEASE_WAIT),
                           gSetup.mainWindow, BoundPageProc(DLG_PLEASE_WAIT), 0);
}

void ClosePleaseWait()
{
    gSetup.waitCursorOn = 0;
    if (gSetup.pleaseWaitWindow != nullptr)
        PostMessageA(gSetup.pleaseWaitWindow, WM_CLOSE, 0, 0);
}

}  // namespace

void PostStep(int step)
{
    if (step == STEP_FAILURE && gSetupResult.failedStep == 0)
        gSetupResult.failedStep = gSetupResult.currentStep;
    PostMessageA(gSetup.mainWindow, WM_COMMAND, static_cast<WPARAM>(step), 0);
}

void EndPage(HWND page, int step)
{
    PostStep(step);
    EndDialog(page, step);
}

void NoteEnding(int ending)
{
    if (gSetupResult.ending == ENDING_NONE)
        gSetupResult.ending = ending;
}

void EndSetup(int ending)
{
    NoteEnding(ending);
    PostMessageA(gSetup.mainWindow, WM_DESTROY, 0, 0);
}

void AskForRestart()
{
    const char *name = "2000";
    if (gSetup.osKind == OS_KIND_WIN95)
        name = "95";
    if (gSetup.osKind == OS_KIND_WIN98)
        name = "98";
    if (gSetup.osKind == OS_KIND_NT40)
        name = "NT";
    char question[200];
    std::snprintf(question, sizeof question,
                  "To ensure that changes made by Setup have\ntaken effect, Windows %s needs to be "
                  "restarted.\n\n"
                  "Do you want to restart Windows %s now?",
                  name, name);
    if (MessageBoxA(gSetup.mainWindow, question, gSetup.caption, MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        EndSetup(ENDING_SUCCESS);
        return;
    }
    UINT flags = EWX_REBOOT;
    if (!IsWin9xKind(gSetup.osKind)) {
        if (!EnableShutdownPrivilege()) {
            MessageBoxA(gSetup.mainWindow,
                        "Could not get security privileges to do a Shutdown.\n\nPlease Shutdown "
                        "from Program Manager.",
                        gSetup.caption, MB_OK);
            EndSetup(ENDING_SUCCESS);
            return;
        }
        flags |= EWX_FORCE;
    }
    if (ExitWindowsEx(flags, 0)) {
        NoteEnding(ENDING_RESTART);  // Windows ends setup
        return;
    }
    // Nothing would ever end setup: say so and end it.
    char text[160];
    std::snprintf(text, sizeof text,
                  "Windows %s could not be restarted.\n\nPlease restart Windows %s yourself.", name,
                  name);
    MessageBoxA(gSetup.mainWindow, text, gSetup.caption, MB_OK | MB_ICONEXCLAMATION);
    EndSetup(ENDING_SUCCESS);
}

void RunStep(HWND window, int step)
{
    gSetupResult.currentStep = step;
    switch (step) {
    case STEP_WELCOME:
    case STEP_DIRECTORY:
    case STEP_VERSION_LIST:
    case STEP_CONFIRM:
    case STEP_COPY:
    case STEP_EXIT_CONFIRM:
    case STEP_OPTIONS: OpenPage(step); return;
    case STEP_WAIT_ON: ShowPleaseWait(); return;
    case STEP_WAIT_OFF: ClosePleaseWait(); return;
    case STEP_FAILURE:
        if (!gSetup.autorunMode)
            MessageBoxA(window, kFailureText, gSetup.caption, MB_OK | MB_ICONEXCLAMATION);
        EndSetup(gSetupResult.failedStep == STEP_EXIT_CONFIRM ? ENDING_CANCELLED : ENDING_FAILURE);
        return;
    case STEP_SUCCESS:
        if (!gSetup.autorunMode)
            MessageBoxA(window, "Installation successful!", "Good News",
                        MB_OK | MB_ICONINFORMATION);
        AskForRestart();
        return;
    case STEP_PROGRAM_GROUP: RunProgramGroupStep(); return;
    case STEP_SYSTEM_WORK: RunSystemWorkStep(); return;
    case STEP_RECORD: PostStep(AddInstallRecord() ? STEP_SYSTEM_WORK : STEP_FAILURE); return;
    default: return;
    }
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: return OnCreate(window, lParam);
    case WM_DESTROY:
        DeletePageBrush();
        if (gSetup.ddeInstance != 0)
            DdeUninitialize(gSetup.ddeInstance);
        gSetup.ddeInstance = 0;
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (dc != nullptr)
            PaintBackground(window, dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_SYSCOLORCHANGE: RecreatePageBrush(); return 0;
    case WM_SETCURSOR: return OnSetCursor(window, message, wParam, lParam);
    case WM_NCLBUTTONDBLCLK:
        if (wParam == HTCAPTION)
            return 0;
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_SYSCOMMAND: {
        const WPARAM command = wParam & 0xFFF0;
        if (command == SC_SIZE || command == SC_MOVE || command == SC_MINIMIZE ||
            command == SC_RESTORE)
            return 0;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(SetPageColors(reinterpret_cast<HDC>(wParam)));
    case WM_COMMAND: {
        PaintInvalidBackground(window);
        const int step = static_cast<int>(wParam);
        switch (step) {
        case STEP_WELCOME:
        case STEP_DIRECTORY:
        case STEP_VERSION_LIST:
        case STEP_CONFIRM:
        case STEP_COPY:
        case STEP_EXIT_CONFIRM:
        case STEP_OPTIONS:
        case STEP_WAIT_ON:
        case STEP_WAIT_OFF:
        case STEP_FAILURE:
        case STEP_SUCCESS:
        case STEP_PROGRAM_GROUP:
        case STEP_SYSTEM_WORK:
        case STEP_RECORD: RunStep(window, step); return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
        }
    }
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}
