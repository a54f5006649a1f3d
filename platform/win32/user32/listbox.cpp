// The LISTBOX class with one selection: lines with item data, sorted with
// LBS_SORT (without regard to case), LBN_SELCHANGE and LBN_DBLCLK with
// LBS_NOTIFY, and the keyboard and mouse choice of a line; the list scrolls
// to keep the chosen line in view. With WS_VSCROLL a vertical scroll bar
// shows while the lines do not all fit, as on Windows; it is drawn inside
// the client area's right edge (Windows keeps it outside, in the frame), and
// its arrows and track scroll by a line and by a page. A horizontal bar
// would need LB_SETHORIZONTALEXTENT and is never shown.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/controls.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

constexpr int kTextIndent = 2;
constexpr int kScrollWidth = 16;  // SM_CXVSCROLL

struct Item {
    std::string text;
    LPARAM data = 0;
};

struct ListData : ControlData {
    std::vector<Item> items;
    int selected = -1;
    int top = 0;
    bool focused = false;
};

ListData &Data(Window &w)
{
    if (!w.control) {
        w.control = std::make_unique<ListData>();
    }
    return static_cast<ListData &>(*w.control);
}

int ItemHeight(HWND hwnd) { return std::max(State().fonts.Metrics(ControlFont(hwnd)).height, 1); }

int VisibleLines(HWND hwnd)
{
    RECT client;
    GetClientRect(hwnd, &client);
    return std::max<int>(client.bottom / ItemHeight(hwnd), 1);
}

bool ScrollBarShown(HWND hwnd, const Window &w, const ListData &d)
{
    return (w.style & WS_VSCROLL) != 0 && static_cast<int>(d.items.size()) > VisibleLines(hwnd);
}

void ScrollTo(HWND hwnd, ListData &d, int top)
{
    const int last = std::max<int>(static_cast<int>(d.items.size()) - VisibleLines(hwnd), 0);
    d.top = std::clamp(top, 0, last);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Arrows at both ends, the track between them and a thumb whose place and
// length follow the lines shown.
void PaintScrollBar(HDC hdc, HWND hwnd, const ListData &d, const RECT &client)
{
    auto sys = [](int index) { return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1)); };
    const RECT bar{client.right - kScrollWidth, 0, client.right, client.bottom};
    FillRect(hdc, &bar, sys(COLOR_SCROLLBAR));
    const RECT up{bar.left, 0, bar.right, kScrollWidth};
    const RECT down{bar.left, client.bottom - kScrollWidth, bar.right, client.bottom};
    DesktopState &state = State();
    DeviceContext *dc = FindDc(hdc);
    for (const RECT &arrow : {up, down}) {
        FillRect(hdc, &arrow, sys(COLOR_BTNFACE));
        DrawEdge3D(hdc, arrow, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
        const bool pointsUp = arrow.top == 0;
        for (int row = 0; row < 4 && dc != nullptr; ++row) {
            const int y = pointsUp ? arrow.top + 6 + row : arrow.top + 9 - row;
            FillScreenRect(*dc, RECT{dc->origin.x + bar.left + 7 - row, dc->origin.y + y,
                                     dc->origin.x + bar.left + 8 + row, dc->origin.y + y + 1},
                           state.sysColors[COLOR_BTNTEXT]);
        }
    }
    const int track = std::max<int>(client.bottom - 2 * kScrollWidth, 0);
    const int count = std::max<int>(static_cast<int>(d.items.size()), 1);
    const int lines = VisibleLines(hwnd);
    const int thumb = std::max(track * lines / count, 8);
    const int range = std::max(count - lines, 1);
    const int at = kScrollWidth + (track - thumb) * d.top / range;
    const RECT box{bar.left, at, bar.right, at + thumb};
    FillRect(hdc, &box, sys(COLOR_BTNFACE));
    DrawEdge3D(hdc, box, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
}

// A click in the scroll bar; false when the point lies outside it.
bool ClickScrollBar(HWND hwnd, ListData &d, POINT p)
{
    RECT client;
    GetClientRect(hwnd, &client);
    if (p.x < client.right - kScrollWidth) {
        return false;
    }
    const int lines = VisibleLines(hwnd);
    if (p.y < kScrollWidth) {
        ScrollTo(hwnd, d, d.top - 1);
    } else if (p.y >= client.bottom - kScrollWidth) {
        ScrollTo(hwnd, d, d.top + 1);
    } else {
        const int track = std::max<int>(client.bottom - 2 * kScrollWidth, 1);
        const int count = std::max<int>(static_cast<int>(d.items.size()), 1);
        const int thumbTop = kScrollWidth + (track - std::max(track * lines / count, 8)) * d.top /
                                                std::max(count - lines, 1);
        ScrollTo(hwnd, d, p.y < thumbTop ? d.top - lines : d.top + lines);
    }
    return true;
}

void KeepInView(HWND hwnd, ListData &d)
{
    if (d.selected < 0) {
        return;
    }
    const int lines = VisibleLines(hwnd);
    if (d.selected < d.top) {
        d.top = d.selected;
    } else if (d.selected >= d.top + lines) {
        d.top = d.selected - lines + 1;
    }
}

void Select(HWND hwnd, ListData &d, int index, bool notify, DWORD style)
{
    const bool changed = d.selected != index;
    d.selected = index;
    KeepInView(hwnd, d);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (changed && notify && (style & LBS_NOTIFY) != 0) {
        NotifyParent(hwnd, LBN_SELCHANGE);
    }
}

int Find(const ListData &d, WPARAM start, LPCSTR text, bool exact)
{
    if (text == nullptr || d.items.empty()) {
        return static_cast<int>(LB_ERR);
    }
    const int count = static_cast<int>(d.items.size());
    const int from = static_cast<int>(start) < 0 || static_cast<int>(start) >= count ? -1 : static_cast<int>(start);
    const std::size_t length = std::strlen(text);
    for (int n = 1; n <= count; ++n) {
        const int i = (from + n) % count;
        const std::string &line = d.items[static_cast<std::size_t>(i)].text;
        const bool match = exact ? strcasecmp(line.c_str(), text) == 0
                                 : line.size() >= length && strncasecmp(line.c_str(), text, length) == 0;
        if (match) {
            return i;
        }
    }
    return static_cast<int>(LB_ERR);
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HBRUSH brush = ControlColor(hwnd, WM_CTLCOLORLISTBOX, hdc);
    Window *w = FindWindow(hwnd);
    if (w != nullptr) {
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(hdc, &client, brush);
        ListData &d = Data(*w);
        DesktopState &state = State();
        DeviceContext *dc = FindDc(hdc);
        const int font = ControlFont(hwnd);
        const int height = ItemHeight(hwnd);
        const bool disabled = (w->style & WS_DISABLED) != 0;
        const bool scrollBar = ScrollBarShown(hwnd, *w, d);
        const RECT whole = client;
        if (scrollBar) {
            client.right -= kScrollWidth;
        }
        for (int i = d.top, y = 0; i < static_cast<int>(d.items.size()) && y < client.bottom; ++i, y += height) {
            COLORREF color = disabled ? state.sysColors[COLOR_GRAYTEXT] : (dc != nullptr ? dc->textColor : 0);
            if (i == d.selected && !disabled) {
                const RECT line{0, y, client.right, y + height};
                FillRect(hdc, &line, reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_HIGHLIGHT + 1)));
                color = state.sysColors[COLOR_HIGHLIGHTTEXT];
            }
            DrawTextLine(hdc, font, kTextIndent, y, d.items[static_cast<std::size_t>(i)].text, color);
            if (i == d.selected && d.focused) {
                DrawFocusRectangle(hdc, RECT{0, y, client.right, y + height}, state.sysColors[COLOR_WINDOWTEXT]);
            }
        }
        // Last, so that long lines end under it.
        if (scrollBar) {
            PaintScrollBar(hdc, hwnd, d, whole);
        }
    }
    EndPaint(hwnd, &ps);
}

LRESULT Insert(HWND hwnd, Window &w, ListData &d, int index, LPCSTR text)
{
    Item item{text == nullptr ? "" : text, 0};
    int at = index;
    if (index < 0 || index > static_cast<int>(d.items.size())) {
        at = static_cast<int>(d.items.size());
    }
    if ((w.style & LBS_SORT) != 0 && index == -2) {
        at = 0;
        while (at < static_cast<int>(d.items.size()) &&
               strcasecmp(d.items[static_cast<std::size_t>(at)].text.c_str(), item.text.c_str()) <= 0) {
            ++at;
        }
    }
    d.items.insert(d.items.begin() + at, std::move(item));
    if (d.selected >= at) {
        ++d.selected;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return at;
}

}  // namespace

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    ListData &d = Data(*w);
    const int count = static_cast<int>(d.items.size());
    const int index = static_cast<int>(wParam);
    const bool valid = index >= 0 && index < count;
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING: return Insert(hwnd, *w, d, (w->style & LBS_SORT) != 0 ? -2 : -1, reinterpret_cast<LPCSTR>(lParam));
    case LB_INSERTSTRING: return Insert(hwnd, *w, d, index, reinterpret_cast<LPCSTR>(lParam));
    case LB_DELETESTRING:
        if (!valid) {
            return LB_ERR;
        }
        d.items.erase(d.items.begin() + index);
        if (d.selected == index) {
            d.selected = -1;
        } else if (d.selected > index) {
            --d.selected;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(d.items.size());
    case LB_RESETCONTENT:
        d.items.clear();
        d.selected = -1;
        d.top = 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    // -1 clears the selection and answers LB_ERR, as on Windows.
    case LB_SETCURSEL:
        Select(hwnd, d, valid ? index : -1, false, w->style);
        return valid ? index : LB_ERR;
    case LB_GETCURSEL: return d.selected < 0 ? LB_ERR : d.selected;
    case LB_GETTEXT:
        if (!valid || lParam == 0) {
            return LB_ERR;
        }
        std::memcpy(reinterpret_cast<char *>(lParam), d.items[static_cast<std::size_t>(index)].text.c_str(),
                    d.items[static_cast<std::size_t>(index)].text.size() + 1);
        return static_cast<LRESULT>(d.items[static_cast<std::size_t>(index)].text.size());
    case LB_GETTEXTLEN: return valid ? static_cast<LRESULT>(d.items[static_cast<std::size_t>(index)].text.size()) : LB_ERR;
    case LB_GETCOUNT: return count;
    case LB_SETITEMDATA:
        if (!valid) {
            return LB_ERR;
        }
        d.items[static_cast<std::size_t>(index)].data = lParam;
        return TRUE;
    case LB_GETITEMDATA: return valid ? d.items[static_cast<std::size_t>(index)].data : LB_ERR;
    case LB_FINDSTRING: return Find(d, wParam, reinterpret_cast<LPCSTR>(lParam), false);
    case LB_FINDSTRINGEXACT: return Find(d, wParam, reinterpret_cast<LPCSTR>(lParam), true);
    case LB_SELECTSTRING: {
        const int found = Find(d, wParam, reinterpret_cast<LPCSTR>(lParam), false);
        if (found >= 0) {
            Select(hwnd, d, found, false, w->style);
        }
        return found;
    }
    case LB_GETTOPINDEX: return d.top;
    case LB_SETTOPINDEX:
        if (!valid) {
            return LB_ERR;
        }
        d.top = index;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case LB_GETSEL: return valid ? (d.selected == index ? 1 : 0) : LB_ERR;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        d.focused = msg == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd);
        Window *again = FindWindow(hwnd);
        if (again == nullptr) {
            return 0;
        }
        ListData &e = Data(*again);
        if (ScrollBarShown(hwnd, *again, e) && ClickScrollBar(hwnd, e, MousePoint(lParam))) {
            return 0;
        }
        const int line = e.top + MousePoint(lParam).y / ItemHeight(hwnd);
        if (line >= 0 && line < static_cast<int>(e.items.size())) {
            Select(hwnd, e, line, true, again->style);
            if (msg == WM_LBUTTONDBLCLK && (again->style & LBS_NOTIFY) != 0) {
                NotifyParent(hwnd, LBN_DBLCLK);
            }
        }
        return 0;
    }
    case WM_KEYDOWN: {
        if (count == 0) {
            return 0;
        }
        int next = d.selected;
        switch (wParam) {
        case VK_UP: next = std::max(d.selected - 1, 0); break;
        case VK_DOWN: next = std::min(d.selected + 1, count - 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = count - 1; break;
        default: return 0;
        }
        Select(hwnd, d, next, true, w->style);
        return 0;
    }
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace win32::detail
