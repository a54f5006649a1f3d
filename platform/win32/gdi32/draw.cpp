// Filling, framing and lines into the screen through a device context.
// Coordinates are logical (relative to the DC's origin); every pixel is
// checked against the DC's clipping region.
#include <cstdlib>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

// Fills a rectangle given in screen coordinates within the DC's clip.
void FillScreenRect(DeviceContext &dc, const RECT &area, COLORREF color)
{
    DesktopState &state = State();
    for (const RECT &clip : dc.clip.rects()) {
        const RECT piece = gdi::IntersectRects(clip, area);
        if (!gdi::RectEmpty(piece)) {
            state.screen.Fill(piece, color);
        }
    }
}

void PlotScreen(DeviceContext &dc, int x, int y, COLORREF color)
{
    if (dc.clip.Contains(x, y)) {
        State().screen.SetPixel(x, y, color);
    }
}

}  // namespace win32::detail

using namespace win32::detail;

int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    DeviceContext *dc = FindDc(hDC);
    COLORREF color = 0;
    if (dc == nullptr || lprc == nullptr || !BrushColor(hbr, color)) {
        return 0;
    }
    const RECT area{lprc->left + dc->origin.x, lprc->top + dc->origin.y, lprc->right + dc->origin.x,
                    lprc->bottom + dc->origin.y};
    FillScreenRect(*dc, area, color);
    return 1;
}

// One-pixel frame just inside the rectangle.
int FrameRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    if (lprc == nullptr || lprc->left >= lprc->right || lprc->top >= lprc->bottom) {
        return 0;
    }
    const RECT sides[4] = {{lprc->left, lprc->top, lprc->right, lprc->top + 1},
                           {lprc->left, lprc->bottom - 1, lprc->right, lprc->bottom},
                           {lprc->left, lprc->top, lprc->left + 1, lprc->bottom},
                           {lprc->right - 1, lprc->top, lprc->right, lprc->bottom}};
    for (const RECT &side : sides) {
        if (FillRect(hDC, &side, hbr) == 0) {
            return 0;
        }
    }
    return 1;
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr)
{
    GdiObject *region = FindGdiObject(hrgn);
    if (region == nullptr || region->kind != GdiKind::Region) {
        return FALSE;
    }
    for (const RECT &r : region->region.rects()) {
        if (FillRect(hdc, &r, hbr) == 0) {
            return FALSE;
        }
    }
    return TRUE;
}

// Paints the pixels of the region that lie within w columns or h rows of its
// outside: the frame FrameRgn draws along the inner edge of the region.
BOOL FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h)
{
    DeviceContext *dc = FindDc(hdc);
    GdiObject *region = FindGdiObject(hrgn);
    COLORREF color = 0;
    if (dc == nullptr || region == nullptr || region->kind != GdiKind::Region || !BrushColor(hbr, color) || w < 1 ||
        h < 1) {
        return FALSE;
    }
    const win32::gdi::Region &rgn = region->region;
    const RECT bounds = rgn.Bounds();
    for (LONG y = bounds.top; y < bounds.bottom; ++y) {
        for (LONG x = bounds.left; x < bounds.right; ++x) {
            if (!rgn.Contains(x, y)) {
                continue;
            }
            bool edge = false;
            for (int d = 1; d <= w && !edge; ++d) {
                edge = !rgn.Contains(x - d, y) || !rgn.Contains(x + d, y);
            }
            for (int d = 1; d <= h && !edge; ++d) {
                edge = !rgn.Contains(x, y - d) || !rgn.Contains(x, y + d);
            }
            if (edge) {
                PlotScreen(*dc, x + dc->origin.x, y + dc->origin.y, color);
            }
        }
    }
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr) {
        return FALSE;
    }
    if (lppt != nullptr) {
        *lppt = dc->position;
    }
    dc->position = POINT{x, y};
    return TRUE;
}

// A one-pixel line in the pen's colour from the current position up to, but
// not including, (x, y), which becomes the current position.
BOOL LineTo(HDC hdc, int x, int y)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr) {
        return FALSE;
    }
    GdiObject *pen = FindGdiObject(dc->pen);
    const bool draw = pen != nullptr && !pen->hollow;
    const COLORREF color = pen != nullptr ? pen->color : 0;
    int x0 = dc->position.x;
    int y0 = dc->position.y;
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    while (draw && (x0 != x || y0 != y)) {
        PlotScreen(*dc, x0 + dc->origin.x, y0 + dc->origin.y, color);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    dc->position = POINT{x, y};
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr || !dc->clip.Contains(x + dc->origin.x, y + dc->origin.y)) {
        return CLR_INVALID;
    }
    PlotScreen(*dc, x + dc->origin.x, y + dc->origin.y, color);
    return color & 0x00FFFFFF;
}

// CLR_INVALID outside the DC's clipping region, as on Windows.
COLORREF GetPixel(HDC hdc, int x, int y)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr || !dc->clip.Contains(x + dc->origin.x, y + dc->origin.y)) {
        return CLR_INVALID;
    }
    return State().screen.Pixel(x + dc->origin.x, y + dc->origin.y);
}
