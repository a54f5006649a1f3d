// Page 104, the copy page; page 105, the exit confirmation; and the
// modeless please-wait window 107.
#include "setup/engine/copy_engine.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"

INT_PTR CALLBACK CopyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG:
        CenterPage(gSetup.mainWindow, page);
        SetWindowTextA(page, gSetup.caption);
        // Copying starts once the page has been shown and painted.
        PostMessageA(page, WM_COMMAND, STEP_START_COPY, 0);
        return TRUE;
    case WM_PAINT: {
        // The main window cannot paint while the copy runs.
        PAINTSTRUCT mainPaint;
        HDC mainDc = BeginPaint(gSetup.mainWindow, &mainPaint);
        if (mainDc != nullptr)
            PaintBackground(gSetup.mainWindow, mainDc);
        EndPaint(gSetup.mainWindow, &mainPaint);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(page, &ps);
        if (dc != nullptr) {
            PaintProgressFrame(dc, page);
            // The files copied so far, which a window that covered the
            // page would otherwise have wiped from the bar.
            PaintProgressFill(dc, 0, gSetup.progressFilled);
        }
        EndPaint(page, &ps);
        return TRUE;
    }
    case WM_COMMAND: {
        const int copied = CopyInstallation(page);
        EndPage(page, copied ? STEP_PROGRAM_GROUP : STEP_FAILURE);
        return TRUE;
    }
    default: return FALSE;
    }
}

INT_PTR CALLBACK ExitConfirmPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG: CenterPage(gSetup.mainWindow, page); return TRUE;
    case WM_COMMAND:
        EndPage(page, LOWORD(wParam) == 1000 ? gSetup.exitReturnStep : STEP_FAILURE);
        return TRUE;
    default: return FALSE;
    }
}

INT_PTR CALLBACK PleaseWaitProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG: CenterPage(gSetup.mainWindow, page); return TRUE;
    case WM_CLOSE:
        DestroyWindow(page);
        if (gSetup.pleaseWaitWindow == page)
            gSetup.pleaseWaitWindow = nullptr;
        return TRUE;
    case WM_MOUSEMOVE:
        ShowCursor(FALSE);
        gSetup.savedCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        ShowCursor(TRUE);
        return TRUE;
    default: return FALSE;
    }
}
