// Page 103, the confirmation page; in replace mode Continue first removes
// the version recorded for the install directory.
#include <cstdio>

#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "setup/uninstall/uninstall.h"

namespace {

void OnContinue(HWND page)
{
    EndDialog(page, 0);
    if (gSetup.setupMode == SETUP_MODE_REPLACE) {
        PostStep(STEP_WAIT_ON);
        const int removed = UninstallVersion(gSetup.installDir);
        PostStep(STEP_WAIT_OFF);
        if (!removed) {
            char text[320];
            std::snprintf(text, sizeof text,
                          "UnInstall cannot replace JEX Vandrel\nin %s because some of\nthe "
                          "Vandrel files in that "
                          "directory\nare currently in use.",
                          gSetup.installDir);
            ShowInfo(gSetup.mainWindow, text);
            // Not after an uninstall that removed all but the files in use.
            if (!gSetup.uninstallChangedSystem)
                ShowInfo(gSetup.mainWindow, "Setup has not changed your system in any way.");
            EndSetup(ENDING_FAILURE);
            return;
        }
    }
    PostStep(STEP_COPY);
}

}  // namespace

INT_PTR CALLBACK ConfirmPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG:
        CenterPage(gSetup.mainWindow, page);
        SetDlgItemTextA(page, 1008, gSetup.installDir);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case 1003: OnContinue(page); return TRUE;
        case 1000: EndPage(page, STEP_OPTIONS); return TRUE;
        case 105:
            gSetup.exitReturnStep = STEP_CONFIRM;
            EndPage(page, STEP_EXIT_CONFIRM);
            return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}
