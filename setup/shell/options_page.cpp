// Page 106, the options page: the components to install.
#include <cstdio>

#include "platform/win32/kernel32/crt.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "setup/system/driver_install.h"

namespace {

struct OPTION_BOX {
    int id;
    int *flag;
};

const OPTION_BOX kOptions[] = {
    {1005, &gSetup.installProgramFiles},    {1006, &gSetup.installSnmpAgent},
    {1007, &gSetup.installDriver},          {1009, &gSetup.installCommServer},
    {1010, &gSetup.enableBroadcastService},
};

void ClearAndDisable(HWND page, int id)
{
    CheckDlgButton(page, id, BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, id), FALSE);
}

void ReadOptions(HWND page)
{
    for (const OPTION_BOX &option : kOptions) {
        *option.flag = IsDlgButtonChecked(page, option.id) == BST_CHECKED ? 1 : 0;
    }
}

void Initialize(HWND page)
{
    for (const OPTION_BOX &option : kOptions) {
        CheckDlgButton(page, option.id, *option.flag ? BST_CHECKED : BST_UNCHECKED);
    }
    const bool win9x = IsWin9xKind(gSetup.osKind);
    if (win9x) {
        char driver[DIR_TEXT_MAX + 16];
        std::snprintf(driver, sizeof driver, "%s\\%s", gSetup.sourceDir, "jexi2o.mpd");
        if (_access(driver, 4) != 0)
            ClearAndDisable(page, 1007);
    }
    EnableWindow(GetDlgItem(page, 1005), FALSE);
    if (win9x)
        ClearAndDisable(page, 1010);
    if (IsDriverInstalled()) {
        const DriverVersionState state = CompareDriverVersions(1);
        if (state == InstalledNewer || (win9x && state == SameVersion)) {
            gSetup.installDriver = 0;
            ClearAndDisable(page, 1007);
        }
    }
}

const char kCommServer9x[] = "The Communications Server for Windows 95/98 is an\napplication you "
                             "can run to provide remote access to\nyour "
                             "JEX hardware.  Please run the Password setup\nprogram before running "
                             "the Communications Server.\nSee the JEX "
                             "Communications Server documentation for\nmore details on how to "
                             "configure your system for\nremote access.";
const char kCommServerNt[] =
    "To allow remote access to the Communications Server\nyou must add the \"Act as part of OS\" "
    "and\n\"Log on as "
    "Batch Job\" advanced privileges to\nthe Administrators group. See the JEX "
    "Communications\nServer "
    "documentation for more details on how to configure\nyour system for remote access.";

void OnContinue(HWND page)
{
    ReadOptions(page);
    if (gSetup.installCommServer) {
        if (IsWin9xKind(gSetup.osKind)) {
            ShowInfo(page, kCommServer9x);
        } else if (gSetup.osKind != OS_KIND_NT_OTHER) {
            ShowInfo(page, kCommServerNt);
        }
    }
    EndPage(page, STEP_CONFIRM);
}

}  // namespace

INT_PTR CALLBACK OptionsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG:
        CenterPage(gSetup.mainWindow, page);
        Initialize(page);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case 1003: OnContinue(page); return TRUE;
        case 1000:
            ReadOptions(page);
            EndPage(page, STEP_DIRECTORY);
            return TRUE;
        case 105:
            // The boxes are not read: changes made here are dropped.
            gSetup.exitReturnStep = STEP_CONFIRM;
            EndPage(page, STEP_EXIT_CONFIRM);
            return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}
