// Page 102, the version list: the install history in setup mode (a line
// picked here is replaced), the version to remove in uninstall mode.
#include <cstdio>

#include "platform/win32/kernel32/kernel32.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"

namespace {

constexpr int LIST = 1000;
constexpr int HINT = 1001;

// The history record number of each line, in line order.
int gLineRecords[FILE_TABLE_ENTRIES * 16];
int gLineCount = 0;

void FillList(HWND page)
{
    gLineCount = 0;
    HWND list = GetDlgItem(page, LIST);
    const int count = GetRecordCount();
    if (count == 0) {
        SetDlgItemTextA(page, HINT, "");
        EnableWindow(list, FALSE);
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("None"));
        return;
    }
    const int last = LastRecordNumber();
    const int lineMax = static_cast<int>(sizeof gLineRecords / sizeof gLineRecords[0]);
    for (int k = 1; k <= count && k <= last && gLineCount < lineMax; ++k) {
        char directory[HISTORY_DIR_MAX + 1];
        if (!ReadRecordDirectory(k, directory) || IsNoEntry(directory))
            continue;
        char version[HISTORY_VERSION_MAX + 1];
        char when[HISTORY_WHEN_MAX + 1];
        GetPrivateProfileStringA(directory, "Version", NO_ENTRY, version, sizeof version,
                                 gSetup.historyPath);
        GetPrivateProfileStringA(directory, "WhenInstalled", NO_ENTRY, when, sizeof when,
                                 gSetup.historyPath);
        if (IsNoEntry(version))
            continue;
        char line[HISTORY_VERSION_MAX + HISTORY_WHEN_MAX + HISTORY_DIR_MAX + 40];
        std::snprintf(line, sizeof line, "v%s   installed   %s   into   %s", version, when,
                      directory);
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
        gLineRecords[gLineCount++] = k;
    }
}

void OnOk(HWND page)
{
    const bool uninstall = gSetup.setupMode == SETUP_MODE_UNINSTALL;
    const LRESULT line = SendDlgItemMessageA(page, LIST, LB_GETCURSEL, 0, 0);
    if (line < 0 || line >= gLineCount) {
        if (uninstall) {
            MessageBoxA(page, "You must select a version to uninstall \nor choose CANCEL to exit.",
                        "UnInstall", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        gSetup.setupMode = SETUP_MODE_FRESH;
        EndPage(page, STEP_DIRECTORY);
        return;
    }
    char directory[HISTORY_DIR_MAX + 1];
    ReadRecordDirectory(gLineRecords[line], directory);
    CopyText(gSetup.installDir, sizeof gSetup.installDir, directory);
    if (!uninstall) {
        gSetup.setupMode = SETUP_MODE_REPLACE;
        EndPage(page, STEP_OPTIONS);
        return;
    }
    EndDialog(page, 0);
    const int removed = RunPageUninstall(gSetup.installDir);
    // Not after an uninstall that removed all but the files in use.
    if (!removed && !gSetup.uninstallChangedSystem)
        ShowInfo(gSetup.mainWindow, "UnInstall has not changed your system in any way.");
    EndSetup(removed ? ENDING_SUCCESS : ENDING_FAILURE);
}

void OnCancel(HWND page)
{
    if (gSetup.setupMode != SETUP_MODE_UNINSTALL) {
        EndPage(page, STEP_DIRECTORY);
        return;
    }
    EndDialog(page, 0);
    MessageBoxA(gSetup.mainWindow, "UnInstall has not changed your system in any way.", "UnInstall",
                MB_OK | MB_ICONINFORMATION);
    EndSetup(ENDING_CANCELLED);
}

}  // namespace

INT_PTR CALLBACK VersionListPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG:
        CenterPage(gSetup.mainWindow, page);
        SetWindowTextA(page, gSetup.caption);
        if (gSetup.setupMode == SETUP_MODE_UNINSTALL) {
            SetDlgItemTextA(
                page, HINT,
                "Click on the version of JEX Vandrel you wish to\nuninstall and then choose OK.");
        }
        FillList(page);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: OnOk(page); return TRUE;
        case IDCANCEL: OnCancel(page); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}
