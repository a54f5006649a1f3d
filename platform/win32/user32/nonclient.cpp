// The frames and captions of windows in the classic 3D look of Windows 95
// and NT 4.0: a raised dialog frame, a sunken edge for WS_EX_CLIENTEDGE, a
// one-pixel line for WS_BORDER and a solid caption bar with bold text.
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

HBRUSH SysBrush(int index) { return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1)); }

void Line(HDC hdc, LONG left, LONG top, LONG right, LONG bottom, int colorIndex)
{
    const RECT r{left, top, right, bottom};
    FillRect(hdc, &r, SysBrush(colorIndex));
}

// One ring of an edge: top and left in one colour, bottom and right in another.
void Ring(HDC hdc, const RECT &r, int topLeft, int bottomRight)
{
    Line(hdc, r.left, r.top, r.right - 1, r.top + 1, topLeft);
    Line(hdc, r.left, r.top, r.left + 1, r.bottom - 1, topLeft);
    Line(hdc, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
    Line(hdc, r.right - 1, r.top, r.right, r.bottom, bottomRight);
}

RECT Shrink(RECT r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

}  // namespace

void DrawEdge3D(HDC hdc, RECT r, int topLeftOuter, int bottomRightOuter, int topLeftInner, int bottomRightInner)
{
    Ring(hdc, r, topLeftOuter, bottomRightOuter);
    Ring(hdc, Shrink(r, 1), topLeftInner, bottomRightInner);
}

void DrawFrame(Window &w)
{
    w.frameDirty = false;
    int border = 0;
    int caption = 0;
    FrameMetrics(w.style, w.exStyle, border, caption);
    if (border == 0 && caption == 0) {
        return;
    }
    HDC hdc = CreateWindowDc(&w, false, nullptr);
    const RECT wr = WindowScreenRect(w);
    RECT r{0, 0, wr.right - wr.left, wr.bottom - wr.top};
    if ((w.exStyle & WS_EX_CLIENTEDGE) != 0) {
        // Sunken edge just around the client area, inside any other border.
        const int outer = border - 2;
        DrawEdge3D(hdc, Shrink(r, outer), COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
        border = outer;
    }
    if (border == 1) {
        Ring(hdc, r, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
    } else if (border >= 3) {
        DrawEdge3D(hdc, r, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
        for (int ring = 2; ring < border; ++ring) {
            Ring(hdc, Shrink(r, ring), COLOR_BTNFACE, COLOR_BTNFACE);
        }
    }
    if (caption > 0) {
        DesktopState &state = State();
        const bool active = state.active == w.handle;
        const RECT bar{border, border, r.right - border, border + caption - 1};
        FillRect(hdc, &bar, SysBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        Line(hdc, border, border + caption - 1, r.right - border, border + caption, COLOR_BTNFACE);
        const int font = State().fonts.Get(gdi::SansSerif(8, true));
        const int textTop = bar.top + (caption - 1 - State().fonts.Metrics(font).height) / 2;
        DrawTextLine(hdc, font, bar.left + 3, textTop, w.text,
                     state.sysColors[active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT]);
    }
    FreeDc(hdc);
}

}  // namespace win32::detail
