// The dialog window class (#32770), DefDlgProcA, the keyboard rules of the
// dialog manager and the calls on dialog items.
//
// Keyboard: Enter presses the default button (the focused push button, else
// the one DM_GETDEFID names, else IDOK); Escape sends WM_COMMAND IDCANCEL,
// which the dialog procedure may ignore; Tab and Shift+Tab move the focus
// through the enabled, visible WS_TABSTOP controls in creation order,
// selecting the whole text of an edit field it lands on; Alt with a letter
// (or the letter alone outside an edit field) presses the control whose text
// marks it with "&".
#include <cctype>
#include <cstring>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/dialogs.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

bool IsChildOf(HWND child, HWND ancestor)
{
    Window *w = FindWindow(child);
    while (w != nullptr && (w->style & WS_CHILD) != 0) {
        if (w->parent == ancestor) {
            return true;
        }
        w = FindWindow(w->parent);
    }
    return false;
}

bool ReturnsValueDirectly(UINT msg)
{
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG;
}

void FocusControl(HWND control)
{
    SetFocus(control);
    if (Window *w = FindWindow(control); w != nullptr && IsEditControl(*w)) {
        SendMessageA(control, EM_SETSEL, 0, -1);
    }
}

void PressDefault(HWND hDlg)
{
    int id = IDOK;
    Window *focus = FindWindow(GetFocus());
    if (focus != nullptr && IsChildOf(focus->handle, hDlg) && IsPushButton(*focus)) {
        id = focus->id;
    } else {
        const LRESULT def = SendMessageA(hDlg, DM_GETDEFID, 0, 0);
        if (HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID) {
            id = static_cast<std::int16_t>(LOWORD(static_cast<DWORD_PTR>(def)));
        }
    }
    const HWND control = GetDlgItem(hDlg, id);
    if (control != nullptr && !IsWindowEnabled(control)) {
        MessageBeep(0);
        return;
    }
    SendMessageA(hDlg, WM_COMMAND, MAKELONG(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// The control whose text marks `c` as its mnemonic ("&C"), without regard
// to case; a static text hands the mnemonic on to the control after it.
bool PressMnemonic(HWND hDlg, char c)
{
    Window *dlg = FindWindow(hDlg);
    if (dlg == nullptr || c == 0) {
        return false;
    }
    const std::vector<HWND> children = dlg->children;
    for (std::size_t i = 0; i < children.size(); ++i) {
        Window *w = FindWindow(children[i]);
        if (w == nullptr || (w->style & WS_VISIBLE) == 0 || (w->style & WS_DISABLED) != 0) {
            continue;
        }
        const std::size_t amp = w->text.find('&');
        if (amp == std::string::npos || amp + 1 >= w->text.size() ||
            std::tolower(static_cast<unsigned char>(w->text[amp + 1])) != std::tolower(static_cast<unsigned char>(c))) {
            continue;
        }
        const LRESULT code = SendMessageA(children[i], WM_GETDLGCODE, 0, 0);
        if ((code & DLGC_STATIC) != 0 && (code & DLGC_BUTTON) == 0) {
            if (const HWND next = GetNextDlgTabItem(hDlg, children[i], FALSE)) {
                FocusControl(next);
            }
            return true;
        }
        if ((code & DLGC_BUTTON) != 0) {
            if (IsPushButton(*w)) {
                SendMessageA(hDlg, WM_COMMAND, MAKELONG(static_cast<WORD>(w->id), BN_CLICKED),
                             reinterpret_cast<LPARAM>(children[i]));
            } else {
                FocusControl(children[i]);
                SendMessageA(children[i], BM_CLICK, 0, 0);
            }
            return true;
        }
    }
    return false;
}

}  // namespace

LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(hwnd);
    const DLGPROC proc = w != nullptr && w->dialog ? w->dialog->proc : nullptr;
    if (proc != nullptr) {
        const INT_PTR handled = proc(hwnd, msg, wParam, lParam);
        if (handled != 0) {
            if (ReturnsValueDirectly(msg)) {
                return handled;
            }
            w = FindWindow(hwnd);
            return w != nullptr && w->dialog ? w->dialog->msgResult : 0;
        }
        if (!IsWindow(hwnd)) {
            return 0;
        }
    }
    return DefDlgProcA(hwnd, msg, wParam, lParam);
}

}  // namespace win32::detail

using namespace win32::detail;

LRESULT DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(hDlg);
    if (w == nullptr || !w->dialog) {
        return DefWindowProcA(hDlg, Msg, wParam, lParam);
    }
    switch (Msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_ERASEBKGND: {
        HBRUSH brush = reinterpret_cast<HBRUSH>(SendMessageA(hDlg, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hDlg)));
        if (brush == nullptr) {
            brush = GetSysColorBrush(COLOR_BTNFACE);
        }
        RECT client;
        GetClientRect(hDlg, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_CLOSE: {
        const HWND cancel = GetDlgItem(hDlg, IDCANCEL);
        if (cancel == nullptr || IsWindowEnabled(cancel)) {
            PostMessageA(hDlg, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        }
        return 0;
    }
    case WM_SETFOCUS: {
        HWND target = w->dialog->lastFocus;
        if (!IsChildOf(target, hDlg)) {
            target = GetNextDlgTabItem(hDlg, nullptr, FALSE);
        }
        if (target != nullptr) {
            FocusControl(target);
        }
        return 0;
    }
    case WM_ACTIVATE:
        if (wParam == 0) {
            const HWND focus = GetFocus();
            if (IsChildOf(focus, hDlg)) {
                w->dialog->lastFocus = focus;
            }
        } else if (IsChildOf(w->dialog->lastFocus, hDlg)) {
            SetFocus(w->dialog->lastFocus);
        }
        return 0;
    case DM_GETDEFID:
        return w->dialog->defaultId != 0 ? static_cast<LRESULT>(MAKELONG(static_cast<WORD>(w->dialog->defaultId), DC_HASDEFID)) : 0;
    case DM_SETDEFID: {
        if (const HWND old = GetDlgItem(hDlg, w->dialog->defaultId)) {
            SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        }
        if (Window *again = FindWindow(hDlg)) {
            again->dialog->defaultId = static_cast<int>(wParam);
        }
        if (const HWND made = GetDlgItem(hDlg, static_cast<int>(wParam))) {
            SendMessageA(made, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        }
        return TRUE;
    }
    case WM_NEXTDLGCTL: {
        const HWND target = lParam != 0 ? reinterpret_cast<HWND>(wParam)
                                        : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0 ? TRUE : FALSE);
        if (target != nullptr) {
            FocusControl(target);
        }
        return 0;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->dialog->font);
    case WM_NCDESTROY: {
        const HFONT font = w->dialog->font;
        w->dialog->font = nullptr;
        w->font = nullptr;
        if (font != nullptr) {
            DeleteObject(font);
        }
        return 0;
    }
    default: return DefWindowProcA(hDlg, Msg, wParam, lParam);
    }
}

BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg)
{
    if (lpMsg == nullptr || FindWindow(hDlg) == nullptr) {
        return FALSE;
    }
    if (lpMsg->hwnd != hDlg && !IsChildOf(lpMsg->hwnd, hDlg)) {
        return FALSE;
    }
    const bool key = lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_CHAR;
    const LRESULT code =
        key ? SendMessageA(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg)) : 0;
    if (lpMsg->message == WM_KEYDOWN && (code & DLGC_WANTALLKEYS) == 0) {
        switch (lpMsg->wParam) {
        case VK_TAB:
            if ((code & DLGC_WANTTAB) == 0) {
                const HWND next = GetNextDlgTabItem(hDlg, GetFocus(), State().shiftDown ? TRUE : FALSE);
                if (next != nullptr) {
                    SendMessageA(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
                }
                return TRUE;
            }
            break;
        case VK_RETURN: PressDefault(hDlg); return TRUE;
        case VK_ESCAPE:
            SendMessageA(hDlg, WM_COMMAND, MAKELONG(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
            return TRUE;
        default: break;
        }
    }
    if (lpMsg->message == WM_CHAR && (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) == 0) {
        if (lpMsg->wParam == '\r' || lpMsg->wParam == '\x1b' || lpMsg->wParam == '\t') {
            return TRUE;
        }
        // Outside an edit field a plain letter works as its mnemonic.
        if (PressMnemonic(hDlg, static_cast<char>(lpMsg->wParam))) {
            return TRUE;
        }
    }
    if (lpMsg->message == WM_SYSCHAR && PressMnemonic(hDlg, static_cast<char>(lpMsg->wParam))) {
        return TRUE;
    }
    TranslateMessage(lpMsg);
    DispatchMessageA(lpMsg);
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    Window *w = FindWindow(hDlg);
    if (w == nullptr) {
        return nullptr;
    }
    for (HWND child : w->children) {
        Window *c = FindWindow(child);
        if (c != nullptr && c->id == nIDDlgItem) {
            return child;
        }
    }
    return nullptr;
}

int GetDlgCtrlID(HWND hWnd)
{
    Window *w = FindWindow(hWnd);
    return w == nullptr || (w->style & WS_CHILD) == 0 ? 0 : w->id;
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString)
{
    const HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item == nullptr ? FALSE : SetWindowTextA(item, lpString);
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax)
{
    const HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (item == nullptr) {
        if (lpString != nullptr && cchMax > 0) {
            lpString[0] = '\0';
        }
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, lpString, cchMax));
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck)
{
    const HWND item = GetDlgItem(hDlg, nIDButton);
    if (item == nullptr) {
        return FALSE;
    }
    SendMessageA(item, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton)
{
    const HWND item = GetDlgItem(hDlg, nIDButton);
    return item == nullptr ? 0 : static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0));
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    const HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item == nullptr ? 0 : SendMessageA(item, Msg, wParam, lParam);
}

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious)
{
    Window *w = FindWindow(hDlg);
    if (w == nullptr) {
        return nullptr;
    }
    std::vector<HWND> stops;
    for (HWND child : w->children) {
        Window *c = FindWindow(child);
        if (c != nullptr && (c->style & WS_TABSTOP) != 0 && (c->style & WS_VISIBLE) != 0 &&
            (c->style & WS_DISABLED) == 0) {
            stops.push_back(child);
        }
    }
    if (stops.empty()) {
        return nullptr;
    }
    std::size_t at = stops.size();
    for (std::size_t i = 0; i < stops.size(); ++i) {
        if (stops[i] == hCtl) {
            at = i;
        }
    }
    if (at == stops.size()) {
        return bPrevious ? stops.back() : stops.front();
    }
    return bPrevious ? stops[(at + stops.size() - 1) % stops.size()] : stops[(at + 1) % stops.size()];
}
