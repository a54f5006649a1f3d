// What every page shares: the binding of handlers to dialogs, opening a
// page, the page colours, and the uninstall run from a page.
#include <cstdio>

#include "setup/shell/page_templates.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "setup/uninstall/uninstall.h"

namespace {

constexpr int FIRST_PAGE = DLG_WELCOME;
constexpr int PAGE_COUNT = DLG_PLEASE_WAIT - DLG_WELCOME + 1;

DLGPROC gBound[PAGE_COUNT];

const DLGPROC kHandlers[PAGE_COUNT] = {WelcomePageProc, DirectoryPageProc, VersionListPageProc,
                                       ConfirmPageProc, CopyPageProc,      ExitConfirmPageProc,
                                       OptionsPageProc, PleaseWaitProc};

}  // namespace

void BindPageProcs(int bind)
{
    for (int i = 0; i < PAGE_COUNT; ++i) {
        gBound[i] = bind ? kHandlers[i] : nullptr;
    }
}

DLGPROC BoundPageProc(int dialogId)
{
    const int i = dialogId - FIRST_PAGE;
    return i >= 0 && i < PAGE_COUNT ? gBound[i] : nullptr;
}

void OpenPage(int dialogId)
{
    DialogBoxParamA(gSetup.instanceHandle, MAKEINTRESOURCE(dialogId), gSetup.mainWindow,
                    BoundPageProc(dialogId), 0);
}

int AnswerPageColors(UINT message, WPARAM wParam, INT_PTR *result)
{
    if (message < WM_CTLCOLORMSGBOX || message > WM_CTLCOLORSTATIC)
        return 0;
    *result = reinterpret_cast<INT_PTR>(SetPageColors(reinterpret_cast<HDC>(wParam)));
    return 1;
}

int ShowInfo(HWND owner, const char *text)
{
    return MessageBoxA(owner, text, gSetup.caption, MB_OK | MB_ICONINFORMATION);
}

int RunPageUninstall(const char *directory)
{
    PostStep(STEP_WAIT_ON);
    const int removed = UninstallVersion(directory);
    PostStep(STEP_WAIT_OFF);
    char text[320];
    if (removed) {
        std::snprintf(text, sizeof text, "UnInstall has successfully removed JEX Vandrel\nfrom %s.",
                      directory);
    } else {
        std::snprintf(text, sizeof text,
                      "UnInstall cannot remove JEX Vandrel\nfrom %s because some of\nthe Vandrel "
                      "files in that "
                      "directory\nare currently in use.",
                      directory);
    }
    ShowInfo(gSetup.mainWindow, text);
    return removed;
}
