// DefWindowProcA: the default handling of window messages.
#include <algorithm>
#include <cstring>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

HBRUSH ClassBackgroundBrush(const Window &w) { return w.classBackground; }

namespace {

LRESULT HitTest(Window &w, LPARAM lParam)
{
    const POINT p{static_cast<std::int16_t>(LOWORD(static_cast<DWORD_PTR>(lParam))),
                  static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(lParam)))};
    const RECT wr = WindowScreenRect(w);
    const RECT cr = ClientScreenRect(w);
    auto inside = [&p](const RECT &r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
    if (!inside(wr)) {
        return HTNOWHERE;
    }
    if (inside(cr)) {
        return HTCLIENT;
    }
    int border = 0;
    int caption = 0;
    FrameMetrics(w.style, w.exStyle, border, caption);
    if (caption > 0 && p.y >= wr.top + border && p.y < wr.top + border + caption && p.x >= wr.left + border &&
        p.x < wr.right - border) {
        return HTCAPTION;
    }
    return HTBORDER;
}

// The colours of the WM_CTLCOLOR* answer: edit fields and list boxes on the
// window colour, the rest on the 3D face colour.
LRESULT ControlColors(UINT msg, HDC hdc)
{
    const DesktopState &state = State();
    int background = COLOR_BTNFACE;
    if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) {
        background = COLOR_WINDOW;
    } else if (msg == WM_CTLCOLORSCROLLBAR) {
        background = COLOR_SCROLLBAR;
    }
    SetTextColor(hdc, state.sysColors[COLOR_WINDOWTEXT]);
    SetBkColor(hdc, state.sysColors[static_cast<std::size_t>(background)]);
    return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

}  // namespace

}  // namespace win32::detail

using namespace win32::detail;

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    DesktopState &state = State();
    Window *w = state.Find(hWnd);
    if (w == nullptr) {
        return 0;
    }
    switch (Msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT:
        w->text = lParam == 0 ? "" : reinterpret_cast<LPCSTR>(lParam);
        // The caption is drawn again at once, as on Windows.
        if ((w->style & WS_CAPTION) == WS_CAPTION && ReallyVisible(*w)) {
            DrawFrame(*w);
        }
        return TRUE;
    case WM_GETTEXT: {
        if (wParam == 0 || lParam == 0) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
        std::memcpy(reinterpret_cast<char *>(lParam), w->text.data(), n);
        reinterpret_cast<char *>(lParam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT:
        w->font = reinterpret_cast<HFONT>(wParam);
        if (lParam != 0) {
            InvalidateRect(hWnd, nullptr, TRUE);
        }
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hWnd, &ps);
        EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush = ClassBackgroundBrush(*w);
        COLORREF unused = 0;
        if (brush == nullptr || !BrushColor(brush, unused)) {
            return 0;
        }
        RECT client;
        GetClientRect(hWnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hWnd, WM_CLOSE, 0, 0); return 0;
        case SC_MAXIMIZE: ShowWindow(hWnd, SW_SHOWMAXIMIZED); return 0;
        case SC_RESTORE:
            if ((w->style & WS_MAXIMIZE) != 0) {
                // Back to the default size of an overlapped window.
                w->style &= ~WS_MAXIMIZE;
                SetWindowPos(hWnd, nullptr, 0, 0, state.settings.width * 3 / 4, state.settings.height * 3 / 4,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            } else if ((w->style & WS_MINIMIZE) != 0) {
                w->style &= ~WS_MINIMIZE;
                ShowWindow(hWnd, SW_SHOW);
            }
            return 0;
        case SC_MINIMIZE:
            // No task bar: a minimised window is hidden until restored.
            ShowWindow(hWnd, SW_HIDE);
            if (Window *again = state.Find(hWnd)) {
                again->style |= WS_MINIMIZE;
            }
            return 0;
        default: return 0;  // SC_MOVE and SC_SIZE: no interactive move or size loop
        }
    case WM_NCHITTEST: return HitTest(*w, lParam);
    case WM_NCLBUTTONDBLCLK:
        // A double click on the caption maximises or restores.
        if (wParam == static_cast<WPARAM>(HTCAPTION)) {
            SendMessageA(hWnd, WM_SYSCOMMAND, (w->style & WS_MAXIMIZE) != 0 ? SC_RESTORE : SC_MAXIMIZE, lParam);
        }
        return 0;
    case WM_SETCURSOR: {
        // A child lets its parent decide first.
        if ((w->style & WS_CHILD) != 0 && w->parent != nullptr &&
            SendMessageA(w->parent, WM_SETCURSOR, wParam, lParam) != 0) {
            return TRUE;
        }
        if (static_cast<LRESULT>(static_cast<std::int16_t>(LOWORD(static_cast<DWORD_PTR>(lParam)))) == HTCLIENT) {
            Window *again = state.Find(hWnd);
            if (again != nullptr && again->classCursor != nullptr) {
                SetCursor(again->classCursor);
                return TRUE;
            }
        }
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        return FALSE;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return ControlColors(Msg, reinterpret_cast<HDC>(wParam));
    default: return 0;
    }
}
