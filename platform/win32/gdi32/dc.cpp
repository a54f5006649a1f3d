// Device contexts: where a window's drawing lands on the screen and what
// clips it. A window DC has its origin at the client area (or the window's
// corner for the frame) and is clipped to the visible part of that area.
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"

namespace win32::detail {

DeviceContext *FindDc(HDC hdc)
{
    DesktopState &state = State();
    auto found = state.dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
    return found == state.dcs.end() ? nullptr : &found->second;
}

HDC CreateWindowDc(Window *w, bool client, const gdi::Region *limit)
{
    DesktopState &state = State();
    DeviceContext dc;
    dc.brush = state.stock[WHITE_BRUSH];
    dc.pen = state.stock[BLACK_PEN];
    dc.font = state.stock[SYSTEM_FONT];
    if (w == nullptr) {
        dc.clip = gdi::Region(RECT{0, 0, state.settings.width, state.settings.height});
    } else {
        const RECT area = client ? ClientScreenRect(*w) : WindowScreenRect(*w);
        dc.window = w->handle;
        dc.origin = POINT{area.left, area.top};
        dc.clip = ReallyVisible(*w) ? VisibleRegion(*w, area) : gdi::Region();
    }
    if (limit != nullptr) {
        dc.clip.Intersect(*limit);
    }
    const std::uintptr_t value = state.nextDc;
    state.nextDc += 4;
    state.dcs.emplace(value, std::move(dc));
    return reinterpret_cast<HDC>(value);
}

void FreeDc(HDC hdc) { State().dcs.erase(reinterpret_cast<std::uintptr_t>(hdc)); }

}  // namespace win32::detail

using namespace win32::detail;

// GetDC(nullptr) gives the whole screen.
HDC GetDC(HWND hWnd)
{
    if (hWnd == nullptr) {
        return CreateWindowDc(nullptr, true, nullptr);
    }
    Window *w = FindWindow(hWnd);
    return w == nullptr ? nullptr : CreateWindowDc(w, true, nullptr);
}

int ReleaseDC(HWND, HDC hDC)
{
    if (FindDc(hDC) == nullptr) {
        return 0;
    }
    FreeDc(hDC);
    return 1;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    DeviceContext *dc = FindDc(hdc);
    GdiObject *o = FindGdiObject(h);
    if (dc == nullptr || o == nullptr) {
        return nullptr;
    }
    HGDIOBJ previous = nullptr;
    switch (o->kind) {
    case GdiKind::Brush: previous = dc->brush; dc->brush = h; break;
    case GdiKind::Pen: previous = dc->pen; dc->pen = h; break;
    case GdiKind::Font: previous = dc->font; dc->font = h; break;
    case GdiKind::Region:
        // Selecting a region sets the clipping region (logical coordinates)
        // within the visible part; the answer is the region kind.
        if (Window *w = FindWindow(dc->window)) {
            win32::gdi::Region clip = o->region;
            clip.Offset(dc->origin.x, dc->origin.y);
            win32::gdi::Region visible = VisibleRegion(*w, ClientScreenRect(*w));
            visible.Intersect(clip);
            dc->clip = visible;
        }
        return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(
            dc->clip.Empty() ? NULLREGION : (dc->clip.rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION)));
    }
    return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr) {
        return CLR_INVALID;
    }
    const COLORREF previous = dc->bkColor;
    dc->bkColor = color & 0x00FFFFFF;
    return previous;
}

COLORREF GetBkColor(HDC hdc)
{
    DeviceContext *dc = FindDc(hdc);
    return dc == nullptr ? CLR_INVALID : dc->bkColor;
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr) {
        return CLR_INVALID;
    }
    const COLORREF previous = dc->textColor;
    dc->textColor = color & 0x00FFFFFF;
    return previous;
}

COLORREF GetTextColor(HDC hdc)
{
    DeviceContext *dc = FindDc(hdc);
    return dc == nullptr ? CLR_INVALID : dc->textColor;
}

int SetBkMode(HDC hdc, int mode)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) {
        return 0;
    }
    const int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

int GetBkMode(HDC hdc)
{
    DeviceContext *dc = FindDc(hdc);
    return dc == nullptr ? 0 : dc->bkMode;
}
