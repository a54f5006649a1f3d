// Page 100, the welcome page; in uninstall mode it also removes the only
// recorded version.
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"

namespace {

void OnContinue(HWND page)
{
    if (gSetup.setupMode != SETUP_MODE_UNINSTALL) {
        EndPage(page, STEP_DIRECTORY);
        return;
    }
    if (GetRecordCount() != 1) {
        EndPage(page, STEP_VERSION_LIST);
        return;
    }
    char directory[HISTORY_DIR_MAX + 1];
    ReadRecordDirectory(1, directory);
    if (IsNoEntry(directory)) {
        MessageBoxA(gSetup.mainWindow,
                    "The file JEXSETUP.INI is corrupt.\nUnInstall cannot continue.  Exiting.",
                    "UnInstall", MB_OK);
        EndDialog(page, 0);
        EndSetup(ENDING_FAILURE);
        return;
    }
    EndDialog(page, 0);
    const int removed = RunPageUninstall(directory);
    EndSetup(removed ? ENDING_SUCCESS : ENDING_FAILURE);
}

void OnExit(HWND page)
{
    if (gSetup.setupMode == SETUP_MODE_UNINSTALL) {
        EndDialog(page, 0);
        ShowInfo(gSetup.mainWindow, "UnInstall has not changed your system in any way.");
        EndSetup(ENDING_CANCELLED);
        return;
    }
    gSetup.exitReturnStep = STEP_WELCOME;
    EndPage(page, STEP_EXIT_CONFIRM);
}

}  // namespace

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG:
        CenterPage(gSetup.mainWindow, page);
        SetWindowTextA(page, gSetup.caption);
        if (gSetup.setupMode == SETUP_MODE_UNINSTALL) {
            SetDlgItemTextA(page, 1004, "This program will uninstall Vandrel from\nyour system. ");
        }
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case 1003: OnContinue(page); return TRUE;
        case 105: OnExit(page); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}
