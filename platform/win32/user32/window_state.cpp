// Window text, window longs, enabling, focus and activation.
#include <algorithm>
#include <cstring>

#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

using namespace win32::detail;

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString)
{
    if (FindWindow(hWnd) == nullptr) {
        return FALSE;
    }
    return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString == nullptr ? "" : lpString)) != 0
               ? TRUE
               : FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount)
{
    if (FindWindow(hWnd) == nullptr || lpString == nullptr || nMaxCount <= 0) {
        return 0;
    }
    return static_cast<int>(
        SendMessageA(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthA(HWND hWnd)
{
    if (FindWindow(hWnd) == nullptr) {
        return 0;
    }
    return static_cast<int>(SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr) {
        return 0;
    }
    if (w->dialog && nIndex == DWL_MSGRESULT) {
        return w->dialog->msgResult;
    }
    switch (nIndex) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWL_USERDATA: return w->userData;
    default: return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr) {
        return 0;
    }
    const LONG_PTR previous = GetWindowLongPtrA(hWnd, nIndex);
    if (w->dialog && nIndex == DWL_MSGRESULT) {
        w->dialog->msgResult = dwNewLong;
        return previous;
    }
    switch (nIndex) {
    case GWL_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(dwNewLong); break;
    case GWL_ID: w->id = static_cast<int>(dwNewLong); break;
    case GWL_STYLE: w->style = static_cast<DWORD>(dwNewLong); break;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(dwNewLong); break;
    case GWL_USERDATA: w->userData = dwNewLong; break;
    default: return 0;
    }
    return previous;
}

LONG GetWindowLongA(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex)); }

LONG SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong)
{
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, dwNewLong));
}

// The parent of a child window; the owner of a popup window.
HWND GetParent(HWND hWnd)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr) {
        return nullptr;
    }
    if ((w->style & WS_CHILD) != 0) {
        return w->parent;
    }
    return (w->style & WS_POPUP) != 0 ? w->owner : nullptr;
}

HWND GetDesktopWindow() { return State().desktopWindow; }

BOOL IsWindowVisible(HWND hWnd)
{
    Window *w = FindWindow(hWnd);
    return w != nullptr && ReallyVisible(*w) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd)
{
    Window *w = FindWindow(hWnd);
    return w != nullptr && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

// Returns nonzero when the window was disabled before the call.
BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    DesktopState &state = State();
    Window *w = state.Find(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    const bool wasDisabled = (w->style & WS_DISABLED) != 0;
    if (wasDisabled == !bEnable) {
        return wasDisabled ? TRUE : FALSE;
    }
    if (bEnable) {
        w->style &= ~WS_DISABLED;
    } else {
        w->style |= WS_DISABLED;
        if (state.focus == hWnd) {
            SetFocus(nullptr);
        }
    }
    SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    if (Window *again = state.Find(hWnd)) {
        InvalidateScreenArea(*again, ClientScreenRect(*again), true, false);
    }
    return wasDisabled ? TRUE : FALSE;
}

HWND SetFocus(HWND hWnd)
{
    DesktopState &state = State();
    const HWND previous = state.focus;
    if (hWnd != nullptr) {
        Window *w = state.Find(hWnd);
        if (w == nullptr) {
            return nullptr;
        }
        Window *top = TopLevelOf(w);
        if (top != nullptr && state.active != top->handle) {
            Activate(top);
        }
    }
    if (previous == hWnd) {
        return previous;
    }
    state.focus = hWnd;
    if (IsWindow(previous)) {
        SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    }
    if (hWnd != nullptr && state.focus == hWnd) {
        SendMessageA(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

HWND GetFocus() { return State().focus; }

HWND GetActiveWindow() { return State().active; }

HWND SetActiveWindow(HWND hWnd)
{
    DesktopState &state = State();
    const HWND previous = state.active;
    if (Window *w = state.Find(hWnd)) {
        Activate(w);
    }
    return previous;
}
