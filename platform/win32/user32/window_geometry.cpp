// Where windows are: frames, client areas, showing, moving and the z-order
// of top-level windows (front first; owned windows stay in front of their
// owners).
#include <algorithm>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

// Classic metrics at 96 dpi: caption bar 18 pixels plus its 1-pixel edge,
// dialog frame 3, sizing frame 4, thin border 1.
constexpr int kCaption = 19;
constexpr int kDialogFrame = 3;
constexpr int kSizingFrame = 4;

void BringToFront(DesktopState &state, HWND hwnd)
{
    auto &t = state.topLevel;
    t.erase(std::remove(t.begin(), t.end(), hwnd), t.end());
    t.insert(t.begin(), hwnd);
    // Windows owned by this one go back in front of it, keeping their order.
    std::vector<HWND> owned;
    for (HWND other : t) {
        Window *o = state.Find(other);
        if (o != nullptr && o->owner == hwnd) {
            owned.push_back(other);
        }
    }
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        BringToFront(state, *it);
    }
}

}  // namespace

void FrameMetrics(DWORD style, DWORD exStyle, int &border, int &caption)
{
    caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
    if ((style & WS_THICKFRAME) != 0) {
        border = kSizingFrame;
    } else if ((exStyle & WS_EX_DLGMODALFRAME) != 0 || (style & WS_DLGFRAME) != 0) {
        border = kDialogFrame;
    } else if ((style & WS_BORDER) != 0) {
        border = 1;
    } else {
        border = 0;
    }
    if ((exStyle & WS_EX_CLIENTEDGE) != 0) {
        border += 2;
    }
}

RECT WindowScreenRect(const Window &w)
{
    RECT r = w.rect;
    if ((w.style & WS_CHILD) != 0) {
        if (const Window *parent = FindWindow(w.parent)) {
            const RECT pc = ClientScreenRect(*parent);
            r.left += pc.left;
            r.right += pc.left;
            r.top += pc.top;
            r.bottom += pc.top;
        }
    }
    return r;
}

RECT ClientScreenRect(const Window &w)
{
    RECT r = WindowScreenRect(w);
    int border = 0;
    int caption = 0;
    FrameMetrics(w.style, w.exStyle, border, caption);
    r.left += border;
    r.right -= border;
    r.top += border + caption;
    r.bottom -= border;
    if (r.right < r.left) {
        r.right = r.left;
    }
    if (r.bottom < r.top) {
        r.bottom = r.top;
    }
    return r;
}

bool ReallyVisible(const Window &w)
{
    const Window *at = &w;
    while (at != nullptr) {
        if ((at->style & WS_VISIBLE) == 0) {
            return false;
        }
        at = (at->style & WS_CHILD) != 0 ? FindWindow(at->parent) : nullptr;
    }
    return true;
}

gdi::Region VisibleRegion(const Window &w, const RECT &area)
{
    DesktopState &state = State();
    gdi::Region region(area);
    region.Intersect(RECT{0, 0, state.settings.width, state.settings.height});
    const Window *at = &w;
    while (at != nullptr) {
        if ((at->style & WS_CHILD) == 0) {
            for (HWND front : state.topLevel) {
                if (front == at->handle) {
                    break;
                }
                const Window *f = state.Find(front);
                if (f != nullptr && (f->style & WS_VISIBLE) != 0) {
                    region.Subtract(WindowScreenRect(*f));
                }
            }
            break;
        }
        const Window *parent = FindWindow(at->parent);
        if (parent == nullptr) {
            break;
        }
        region.Intersect(ClientScreenRect(*parent));
        if ((at->style & WS_CLIPSIBLINGS) != 0) {
            for (HWND sibling : parent->children) {
                if (sibling == at->handle) {
                    break;
                }
                const Window *s = state.Find(sibling);
                if (s != nullptr && (s->style & WS_VISIBLE) != 0) {
                    region.Subtract(WindowScreenRect(*s));
                }
            }
        }
        at = parent;
    }
    if ((w.style & WS_CLIPCHILDREN) != 0) {
        for (HWND child : w.children) {
            const Window *c = state.Find(child);
            if (c != nullptr && (c->style & WS_VISIBLE) != 0) {
                region.Subtract(WindowScreenRect(*c));
            }
        }
    }
    return region;
}

// Makes a top-level window the active one: in front, with WM_ACTIVATE to the
// window that loses and the one that gains activation.
void Activate(Window *w)
{
    DesktopState &state = State();
    w = TopLevelOf(w);
    if (w == nullptr) {
        return;
    }
    const HWND hwnd = w->handle;
    BringToFront(state, hwnd);
    if (state.active == hwnd) {
        return;
    }
    const HWND previous = state.active;
    state.active = hwnd;
    w->frameDirty = true;
    if (Window *old = state.Find(previous)) {
        old->frameDirty = true;
    }
    if (IsWindow(previous)) {
        SendMessageA(previous, WM_ACTIVATE, 0, reinterpret_cast<LPARAM>(hwnd));
    }
    SendMessageA(hwnd, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(previous));
}

}  // namespace win32::detail

using namespace win32::detail;

// Showing invalidates the whole window; hiding invalidates what lay behind.
// SW_SHOWMAXIMIZED places the frame just outside the screen so that the
// caption and client area fill it.
BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    DesktopState &state = State();
    Window *w = state.Find(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    const bool wasVisible = (w->style & WS_VISIBLE) != 0;
    if (nCmdShow == SW_HIDE) {
        if (wasVisible) {
            const RECT area = WindowScreenRect(*w);
            w->style &= ~WS_VISIBLE;
            SendMessageA(hWnd, WM_SHOWWINDOW, FALSE, 0);
            InvalidateScreenBehind(area, hWnd);
            if (state.active == hWnd) {
                state.active = nullptr;
                if (Window *owner = state.Find(w->owner)) {
                    Activate(owner);
                }
            }
        }
        return wasVisible ? TRUE : FALSE;
    }
    if (nCmdShow == SW_SHOWMAXIMIZED && (w->style & WS_CHILD) == 0) {
        int border = 0;
        int caption = 0;
        FrameMetrics(w->style, w->exStyle, border, caption);
        w->rect = RECT{-border, -border, state.settings.width + border, state.settings.height + border};
        w->style |= WS_MAXIMIZE;
    }
    if (!wasVisible) {
        SendMessageA(hWnd, WM_SHOWWINDOW, TRUE, 0);
        w = state.Find(hWnd);
        if (w == nullptr) {
            return FALSE;
        }
        w->style |= WS_VISIBLE;
    }
    const RECT client = ClientScreenRect(*w);
    if (nCmdShow == SW_SHOWMAXIMIZED) {
        SendMessageA(hWnd, WM_SIZE, 2 /* SIZE_MAXIMIZED */,
                     static_cast<LPARAM>(MAKELONG(static_cast<WORD>(client.right - client.left),
                                                  static_cast<WORD>(client.bottom - client.top))));
    }
    w = state.Find(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    const bool activate = nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE && (w->style & WS_CHILD) == 0;
    if (activate) {
        Activate(w);
    }
    if (Window *again = state.Find(hWnd)) {
        InvalidateScreenArea(*again, WindowScreenRect(*again), true, true);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags)
{
    DesktopState &state = State();
    Window *w = state.Find(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    const RECT before = WindowScreenRect(*w);
    RECT r = w->rect;
    if ((uFlags & SWP_NOMOVE) == 0) {
        const LONG width = r.right - r.left;
        const LONG height = r.bottom - r.top;
        r = RECT{X, Y, X + width, Y + height};
    }
    if ((uFlags & SWP_NOSIZE) == 0) {
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
    }
    const bool changed = r.left != w->rect.left || r.top != w->rect.top || r.right != w->rect.right ||
                         r.bottom != w->rect.bottom;
    w->rect = r;
    if ((uFlags & SWP_HIDEWINDOW) != 0) {
        ShowWindow(hWnd, SW_HIDE);
    } else if ((uFlags & SWP_SHOWWINDOW) != 0) {
        ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) != 0 ? SW_SHOWNA : SW_SHOW);
    }
    w = state.Find(hWnd);
    if (w == nullptr) {
        return TRUE;
    }
    if (changed && (w->style & WS_VISIBLE) != 0 && (uFlags & SWP_NOREDRAW) == 0) {
        InvalidateScreenBehind(before, hWnd);
        InvalidateScreenArea(*w, WindowScreenRect(*w), true, true);
    }
    if (changed && (uFlags & SWP_NOSIZE) == 0) {
        const RECT client = ClientScreenRect(*w);
        SendMessageA(hWnd, WM_SIZE, 0,
                     static_cast<LPARAM>(MAKELONG(static_cast<WORD>(client.right - client.left),
                                                  static_cast<WORD>(client.bottom - client.top))));
    }
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr || lpRect == nullptr) {
        return FALSE;
    }
    *lpRect = WindowScreenRect(*w);
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr || lpRect == nullptr) {
        return FALSE;
    }
    const RECT c = ClientScreenRect(*w);
    *lpRect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr || lpPoint == nullptr) {
        return FALSE;
    }
    const RECT c = ClientScreenRect(*w);
    lpPoint->x += c.left;
    lpPoint->y += c.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr || lpPoint == nullptr) {
        return FALSE;
    }
    const RECT c = ClientScreenRect(*w);
    lpPoint->x -= c.left;
    lpPoint->y -= c.top;
    return TRUE;
}

int GetSystemMetrics(int nIndex)
{
    const DesktopState &state = State();
    switch (nIndex) {
    case SM_CXSCREEN: return state.settings.width;
    case SM_CYSCREEN: return state.settings.height;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return kDialogFrame;
    case SM_CXFRAME:
    case SM_CYFRAME: return kSizingFrame;
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
    }
}
