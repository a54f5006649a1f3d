// The STATIC class: left-aligned or centred text with word wrap, text
// without wrap, and icons. Text is drawn on the colours the parent gives for
// WM_CTLCOLORSTATIC.
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/controls.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

struct StaticData : ControlData {
    HICON icon = nullptr;
};

StaticData &Data(Window &w)
{
    if (!w.control) {
        w.control = std::make_unique<StaticData>();
    }
    return static_cast<StaticData &>(*w.control);
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    Window *w = FindWindow(hwnd);
    if (w != nullptr) {
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = ControlColor(hwnd, WM_CTLCOLORSTATIC, hdc);
        w = FindWindow(hwnd);
        const DWORD type = w == nullptr ? SS_LEFT : (w->style & SS_TYPEMASK);
        if (w != nullptr && type == SS_ICON) {
            FillRect(hdc, &client, brush);
            DrawIcon(hdc, 0, 0, Data(*w).icon);
        } else if (w != nullptr) {
            FillRect(hdc, &client, brush);
            DesktopState &state = State();
            DeviceContext *dc = FindDc(hdc);
            const COLORREF color = (w->style & WS_DISABLED) != 0 ? state.sysColors[COLOR_GRAYTEXT]
                                                                 : (dc != nullptr ? dc->textColor : 0);
            const int font = ControlFont(hwnd);
            const int height = state.fonts.Metrics(font).height;
            int underline = -1;
            const std::string text = (w->style & SS_NOPREFIX) != 0 ? w->text : StripMnemonic(w->text, underline);
            const bool wrap = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
            const std::vector<std::string> lines = BreakLines(font, text, client.right, wrap);
            int y = 0;
            std::size_t offset = 0;
            for (const std::string &line : lines) {
                const int width = TextWidth(font, line);
                int x = 0;
                if (type == SS_CENTER) {
                    x = (client.right - width) / 2;
                } else if (type == SS_RIGHT) {
                    x = client.right - width;
                }
                const int mark = underline >= static_cast<int>(offset) &&
                                         underline < static_cast<int>(offset + line.size())
                                     ? underline - static_cast<int>(offset)
                                     : -1;
                DrawMnemonicText(hdc, font, x, y, line, mark, color);
                offset += line.size() + 1;
                y += height;
            }
        }
    }
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_NCHITTEST: return HTTRANSPARENT;
    // New text shows at once, even while the program is busy and takes no
    // messages (a status line during a long copy), as on Windows.
    case WM_SETTEXT: {
        const LRESULT result = DefWindowProcA(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        return result;
    }
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    // An icon control takes the size of its icon.
    case STM_SETICON: {
        StaticData &d = Data(*w);
        const HICON previous = d.icon;
        d.icon = reinterpret_cast<HICON>(wParam);
        if ((w->style & SS_TYPEMASK) == SS_ICON) {
            SetWindowPos(hwnd, nullptr, 0, 0, 32, 32, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON: return reinterpret_cast<LRESULT>(Data(*w).icon);
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace win32::detail
