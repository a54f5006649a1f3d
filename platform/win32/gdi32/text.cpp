// Text output and metrics through a device context.
#include <algorithm>
#include <cstring>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"

namespace win32::detail {

void DrawTextLine(HDC hdc, int font, int x, int y, const std::string &text, COLORREF color)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr) {
        return;
    }
    State().fonts.Draw(font, x + dc->origin.x, y + dc->origin.y, text,
                       [dc, color](int px, int py) { PlotScreen(*dc, px, py, color); });
}

int TextWidth(int font, const std::string &text) { return State().fonts.TextWidth(font, text); }

}  // namespace win32::detail

using namespace win32::detail;

// Text with the top-left corner of its cell at (x, y); in OPAQUE mode the
// cell is filled with the background colour first.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr || c < 0 || (c > 0 && lpString == nullptr)) {
        return FALSE;
    }
    const std::string text(lpString == nullptr ? "" : lpString, static_cast<std::size_t>(c));
    const int font = FontOf(dc->font);
    const auto &metrics = State().fonts.Metrics(font);
    if (dc->bkMode == OPAQUE) {
        const int width = State().fonts.TextWidth(font, text);
        FillScreenRect(*dc,
                       RECT{x + dc->origin.x, y + dc->origin.y, x + dc->origin.x + width,
                            y + dc->origin.y + metrics.height},
                       dc->bkColor);
    }
    DrawTextLine(hdc, font, x, y, text, dc->textColor);
    return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA lptm)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr || lptm == nullptr) {
        return FALSE;
    }
    const auto &m = State().fonts.Metrics(FontOf(dc->font));
    std::memset(lptm, 0, sizeof *lptm);
    lptm->tmHeight = m.height;
    lptm->tmAscent = m.ascent;
    lptm->tmDescent = m.descent;
    lptm->tmInternalLeading = m.internalLeading;
    lptm->tmExternalLeading = m.externalLeading;
    lptm->tmAveCharWidth = m.aveCharWidth;
    lptm->tmMaxCharWidth = m.maxCharWidth;
    lptm->tmWeight = m.weight;
    lptm->tmDigitizedAspectX = 96;
    lptm->tmDigitizedAspectY = 96;
    lptm->tmFirstChar = 0x20;
    lptm->tmLastChar = 0xFF;
    lptm->tmDefaultChar = 0x1F;
    lptm->tmBreakChar = 0x20;
    lptm->tmPitchAndFamily = 0x21;  // Swiss family, variable pitch
    lptm->tmCharSet = 0;            // ANSI_CHARSET
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, SIZE *psizl)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr || psizl == nullptr || c < 0 || (c > 0 && lpString == nullptr)) {
        return FALSE;
    }
    const int font = FontOf(dc->font);
    psizl->cx = State().fonts.TextWidth(font, std::string(lpString == nullptr ? "" : lpString,
                                                          static_cast<std::size_t>(c)));
    psizl->cy = State().fonts.Metrics(font).height;
    return TRUE;
}
