// Update regions and the painting calls. Each window keeps the invalid part
// of its client area in screen coordinates; WM_PAINT is generated for it when
// the queue holds nothing else, and BeginPaint hands out a device context
// clipped to that part and validates it.
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

Window *FirstDirty(Window &w)
{
    if ((w.style & WS_VISIBLE) == 0) {
        return nullptr;
    }
    if (!w.update.Empty()) {
        return &w;
    }
    for (HWND child : w.children) {
        if (Window *c = FindWindow(child)) {
            if (Window *found = FirstDirty(*c)) {
                return found;
            }
        }
    }
    return nullptr;
}

void DrawDirtyFrames(Window &w)
{
    if ((w.style & WS_VISIBLE) == 0) {
        return;
    }
    if (w.frameDirty) {
        DrawFrame(w);
    }
    const std::vector<HWND> children = w.children;
    for (HWND child : children) {
        if (Window *c = FindWindow(child)) {
            DrawDirtyFrames(*c);
        }
    }
}

}  // namespace

void InvalidateScreenArea(Window &w, const RECT &area, bool erase, bool frame, bool allChildren)
{
    if (!ReallyVisible(w) || win32::gdi::RectEmpty(win32::gdi::IntersectRects(area, WindowScreenRect(w)))) {
        return;
    }
    if (frame) {
        w.frameDirty = true;
    }
    const RECT client = win32::gdi::IntersectRects(area, ClientScreenRect(w));
    if (!win32::gdi::RectEmpty(client)) {
        w.update.Add(client);
        w.erase = w.erase || erase;
    }
    if ((w.style & WS_CLIPCHILDREN) != 0 && !allChildren) {
        return;
    }
    for (HWND child : w.children) {
        if (Window *c = FindWindow(child)) {
            InvalidateScreenArea(*c, area, erase, true, allChildren);
        }
    }
}

// Uncovered parts of the screen that no window holds get the desktop colour.
void InvalidateScreenBehind(const RECT &area, HWND except)
{
    DesktopState &state = State();
    win32::gdi::Region bare(area);
    bare.Intersect(RECT{0, 0, state.settings.width, state.settings.height});
    for (HWND hwnd : state.topLevel) {
        Window *w = state.Find(hwnd);
        if (w == nullptr || hwnd == except || (w->style & WS_VISIBLE) == 0) {
            continue;
        }
        InvalidateScreenArea(*w, area, true, true, true);
        bare.Subtract(WindowScreenRect(*w));
    }
    for (const RECT &r : bare.rects()) {
        state.screen.Fill(r, state.sysColors[COLOR_BACKGROUND]);
    }
}

void PaintDirtyFrames()
{
    DesktopState &state = State();
    const std::vector<HWND> windows(state.topLevel.rbegin(), state.topLevel.rend());
    for (HWND hwnd : windows) {
        if (Window *w = state.Find(hwnd)) {
            DrawDirtyFrames(*w);
        }
    }
}

// Back to front, parents before their children.
Window *NextWindowToPaint()
{
    DesktopState &state = State();
    for (auto it = state.topLevel.rbegin(); it != state.topLevel.rend(); ++it) {
        if (Window *w = state.Find(*it)) {
            if (Window *found = FirstDirty(*w)) {
                return found;
            }
        }
    }
    return nullptr;
}

void PaintNow(Window &w, bool children)
{
    const HWND hwnd = w.handle;
    UpdateWindow(hwnd);
    Window *again = FindWindow(hwnd);
    if (!children || again == nullptr) {
        return;
    }
    const std::vector<HWND> list = again->children;
    for (HWND child : list) {
        if (Window *c = FindWindow(child)) {
            PaintNow(*c, true);
        }
    }
}

}  // namespace win32::detail

using namespace win32::detail;

// hWnd nullptr invalidates every window, as on Windows.
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase)
{
    DesktopState &state = State();
    if (hWnd == nullptr) {
        InvalidateScreenBehind(RECT{0, 0, state.settings.width, state.settings.height}, nullptr);
        return TRUE;
    }
    Window *w = state.Find(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    RECT area = ClientScreenRect(*w);
    if (lpRect != nullptr) {
        area = win32::gdi::IntersectRects(area, RECT{area.left + lpRect->left, area.top + lpRect->top,
                                              area.left + lpRect->right, area.top + lpRect->bottom});
    }
    InvalidateScreenArea(*w, area, bErase != FALSE, false);
    return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT *lpRect)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    if (lpRect == nullptr) {
        w->update.Clear();
        w->erase = false;
        return TRUE;
    }
    const RECT c = ClientScreenRect(*w);
    w->update.Subtract(RECT{c.left + lpRect->left, c.top + lpRect->top, c.left + lpRect->right, c.top + lpRect->bottom});
    return TRUE;
}

// The bounds of the update region in client coordinates; with bErase a due
// WM_ERASEBKGND is sent first.
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    if (bErase && w->erase && !w->update.Empty()) {
        w->erase = false;
        const win32::gdi::Region limit = w->update;
        HDC dc = CreateWindowDc(w, true, &limit);
        SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        FreeDc(dc);
        w = FindWindow(hWnd);
        if (w == nullptr) {
            return FALSE;
        }
    }
    const bool dirty = !w->update.Empty();
    if (lpRect != nullptr) {
        RECT b = w->update.Bounds();
        const RECT c = ClientScreenRect(*w);
        *lpRect = dirty ? RECT{b.left - c.left, b.top - c.top, b.right - c.left, b.bottom - c.top} : RECT{0, 0, 0, 0};
    }
    return dirty ? TRUE : FALSE;
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr || lpPaint == nullptr) {
        return nullptr;
    }
    if (w->frameDirty && ReallyVisible(*w)) {
        DrawFrame(*w);
    }
    const win32::gdi::Region region = w->update;
    const bool erase = w->erase;
    w->update.Clear();
    w->erase = false;
    HDC dc = CreateWindowDc(w, true, &region);
    lpPaint->hdc = dc;
    lpPaint->fErase = TRUE;
    if (erase) {
        lpPaint->fErase = SendMessageA(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0 ? FALSE : TRUE;
    }
    lpPaint->fRestore = FALSE;
    lpPaint->fIncUpdate = FALSE;
    w = FindWindow(hWnd);
    const RECT b = region.Bounds();
    const RECT c = w != nullptr ? ClientScreenRect(*w) : RECT{0, 0, 0, 0};
    lpPaint->rcPaint =
        region.Empty() ? RECT{0, 0, 0, 0} : RECT{b.left - c.left, b.top - c.top, b.right - c.left, b.bottom - c.top};
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *lpPaint)
{
    if (lpPaint == nullptr || FindDc(lpPaint->hdc) == nullptr) {
        return FALSE;
    }
    FreeDc(lpPaint->hdc);
    return TRUE;
}

// Draws a dirty frame and sends WM_PAINT at once when the window needs it.
BOOL UpdateWindow(HWND hWnd)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr) {
        return FALSE;
    }
    if (!ReallyVisible(*w)) {
        return TRUE;
    }
    if (w->frameDirty) {
        DrawFrame(*w);
    }
    if (!w->update.Empty()) {
        SendMessageA(hWnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}
