// The EDIT class, single line: typing, deleting, the selection, the caret and
// automatic horizontal scrolling (ES_AUTOHSCROLL). Without it, text that
// would not fit the field is refused, as on Windows.
#include <algorithm>
#include <cstring>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/controls.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

constexpr int kMargin = 1;  // pixels between the edge and the text

struct EditData : ControlData {
    std::size_t selStart = 0;  // anchor of the selection
    std::size_t caret = 0;     // moving end of the selection; the caret
    std::size_t scroll = 0;    // first character shown
    std::size_t limit = 30000;
    bool focused = false;
};

EditData &Data(Window &w)
{
    if (!w.control) {
        w.control = std::make_unique<EditData>();
    }
    return static_cast<EditData &>(*w.control);
}

std::size_t SelLow(const EditData &d) { return std::min(d.selStart, d.caret); }
std::size_t SelHigh(const EditData &d) { return std::max(d.selStart, d.caret); }

int FieldWidth(HWND hwnd)
{
    RECT client;
    GetClientRect(hwnd, &client);
    return std::max<int>(client.right - 2 * kMargin, 1);
}

// Keeps the caret inside the field by moving the first shown character.
void ScrollToCaret(HWND hwnd, Window &w, EditData &d)
{
    const int font = ControlFont(hwnd);
    const int width = FieldWidth(hwnd);
    if (d.caret < d.scroll) {
        d.scroll = d.caret;
    }
    while (d.scroll < d.caret && TextWidth(font, w.text.substr(d.scroll, d.caret - d.scroll)) >= width) {
        ++d.scroll;
    }
}

// Replaces the selection with `insert`; false when the limit or (without
// ES_AUTOHSCROLL) the field's width refuses it.
bool ReplaceSelection(HWND hwnd, Window &w, EditData &d, const std::string &insert)
{
    const std::size_t low = SelLow(d);
    const std::size_t high = SelHigh(d);
    std::string text = w.text.substr(0, low) + insert + w.text.substr(high);
    if (text.size() > d.limit) {
        NotifyParent(hwnd, EN_MAXTEXT);
        return false;
    }
    if ((w.style & ES_AUTOHSCROLL) == 0 && TextWidth(ControlFont(hwnd), text) >= FieldWidth(hwnd)) {
        NotifyParent(hwnd, EN_MAXTEXT);
        return false;
    }
    if ((w.style & ES_UPPERCASE) != 0 || (w.style & ES_LOWERCASE) != 0) {
        for (char &c : text) {
            c = static_cast<char>((w.style & ES_UPPERCASE) != 0 ? std::toupper(static_cast<unsigned char>(c))
                                                               : std::tolower(static_cast<unsigned char>(c)));
        }
    }
    w.text = text;
    d.selStart = d.caret = low + insert.size();
    ScrollToCaret(hwnd, w, d);
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    Window *w = FindWindow(hwnd);
    if (w != nullptr) {
        const bool disabled = (w->style & WS_DISABLED) != 0;
        const bool readOnly = (w->style & ES_READONLY) != 0;
        HBRUSH brush = ControlColor(hwnd, disabled || readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, hdc);
        w = FindWindow(hwnd);
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(hdc, &client, brush);
        if (w != nullptr) {
            EditData &d = Data(*w);
            DesktopState &state = State();
            DeviceContext *dc = FindDc(hdc);
            const int font = ControlFont(hwnd);
            const int height = state.fonts.Metrics(font).height;
            const int y = std::max<int>((client.bottom - height) / 2, 0);
            const std::string shown = (w->style & ES_PASSWORD) != 0 ? std::string(w->text.size(), '*') : w->text;
            const COLORREF color = disabled ? state.sysColors[COLOR_GRAYTEXT] : (dc != nullptr ? dc->textColor : 0);
            int x = kMargin;
            for (std::size_t i = d.scroll; i < shown.size() && x < client.right; ++i) {
                const std::string c(1, shown[i]);
                const int cw = TextWidth(font, c);
                const bool selected = d.focused && i >= SelLow(d) && i < SelHigh(d);
                if (selected && dc != nullptr) {
                    FillScreenRect(*dc,
                                   RECT{dc->origin.x + x, dc->origin.y + y, dc->origin.x + x + cw,
                                        dc->origin.y + y + height},
                                   state.sysColors[COLOR_HIGHLIGHT]);
                }
                DrawTextLine(hdc, font, x, y, c, selected ? state.sysColors[COLOR_HIGHLIGHTTEXT] : color);
                x += cw;
            }
            if (d.focused && SelLow(d) == SelHigh(d) && dc != nullptr) {
                const int cx = kMargin + TextWidth(font, shown.substr(d.scroll, d.caret - d.scroll));
                FillScreenRect(*dc,
                               RECT{dc->origin.x + cx, dc->origin.y + y, dc->origin.x + cx + 1,
                                    dc->origin.y + y + height},
                               state.sysColors[COLOR_WINDOWTEXT]);
            }
        }
    }
    EndPaint(hwnd, &ps);
}

// The character position nearest to a client x coordinate.
std::size_t PositionAt(HWND hwnd, Window &w, EditData &d, int x)
{
    const int font = ControlFont(hwnd);
    int at = kMargin;
    for (std::size_t i = d.scroll; i < w.text.size(); ++i) {
        const int cw = TextWidth(font, w.text.substr(i, 1));
        if (x < at + cw / 2) {
            return i;
        }
        at += cw;
    }
    return w.text.size();
}

LRESULT KeyDown(HWND hwnd, Window &w, EditData &d, WPARAM key)
{
    const bool extend = State().shiftDown;
    std::size_t caret = d.caret;
    switch (key) {
    case VK_LEFT: caret = caret > 0 ? caret - 1 : 0; break;
    case VK_RIGHT: caret = std::min(caret + 1, w.text.size()); break;
    case VK_HOME: caret = 0; break;
    case VK_END: caret = w.text.size(); break;
    case VK_DELETE:
        if ((w.style & ES_READONLY) == 0) {
            if (SelLow(d) == SelHigh(d) && d.caret < w.text.size()) {
                d.selStart = d.caret + 1;
            }
            if (ReplaceSelection(hwnd, w, d, "")) {
                NotifyParent(hwnd, EN_CHANGE);
            }
        }
        return 0;
    default: return 0;
    }
    d.caret = caret;
    if (!extend) {
        d.selStart = caret;
    }
    ScrollToCaret(hwnd, w, d);
    InvalidateRect(hwnd, nullptr, TRUE);
    return 0;
}

LRESULT Char(HWND hwnd, Window &w, EditData &d, WPARAM wParam)
{
    const char c = static_cast<char>(wParam);
    if ((w.style & ES_READONLY) != 0) {
        return 0;
    }
    if (c == '\b') {
        if (SelLow(d) == SelHigh(d) && d.caret > 0) {
            d.selStart = d.caret - 1;
        }
        if (SelLow(d) != SelHigh(d) && ReplaceSelection(hwnd, w, d, "")) {
            NotifyParent(hwnd, EN_CHANGE);
        }
        return 0;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        return 0;
    }
    if (ReplaceSelection(hwnd, w, d, std::string(1, c))) {
        NotifyParent(hwnd, EN_CHANGE);
    } else {
        MessageBeep(0);
    }
    return 0;
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    EditData &d = Data(*w);
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETTEXT:
        DefWindowProcA(hwnd, msg, wParam, lParam);
        if (Window *again = FindWindow(hwnd)) {
            if (again->text.size() > d.limit) {
                again->text.resize(d.limit);
            }
            d.selStart = d.caret = d.scroll = 0;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case WM_CHAR: return Char(hwnd, *w, d, wParam);
    case WM_KEYDOWN: return KeyDown(hwnd, *w, d, wParam);
    case EM_GETSEL: {
        const DWORD low = static_cast<DWORD>(SelLow(d));
        const DWORD high = static_cast<DWORD>(SelHigh(d));
        if (wParam != 0) {
            *reinterpret_cast<DWORD *>(wParam) = low;
        }
        if (lParam != 0) {
            *reinterpret_cast<DWORD *>(lParam) = high;
        }
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(low), static_cast<WORD>(high)));
    }
    // Start -1 removes the selection; an end of -1 (or past the text) is the end.
    case EM_SETSEL: {
        const auto size = static_cast<LONG_PTR>(w->text.size());
        LONG_PTR start = static_cast<LONG_PTR>(static_cast<int>(wParam));
        LONG_PTR end = static_cast<LONG_PTR>(static_cast<int>(lParam));
        if (start == -1) {
            d.selStart = d.caret;
        } else {
            if (end < 0 || end > size) {
                end = size;
            }
            start = std::clamp<LONG_PTR>(start, 0, size);
            d.selStart = static_cast<std::size_t>(start);
            d.caret = static_cast<std::size_t>(end);
        }
        ScrollToCaret(hwnd, *w, d);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case EM_REPLACESEL:
        ReplaceSelection(hwnd, *w, d, lParam == 0 ? "" : reinterpret_cast<LPCSTR>(lParam));
        return 0;
    case EM_LIMITTEXT: d.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<std::size_t>(wParam); return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(d.limit);
    case WM_SETFOCUS:
        d.focused = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        d.focused = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyParent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        Window *again = FindWindow(hwnd);
        if (again != nullptr) {
            EditData &e = Data(*again);
            e.selStart = e.caret = PositionAt(hwnd, *again, e, MousePoint(lParam).x);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    }
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace win32::detail
