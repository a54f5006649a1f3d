#include "setup/shell/painting.h"

#include <cstring>

#include "setup/shell/setup_state.h"

namespace {

HBRUSH gPageBrush = nullptr;

constexpr int BAND_COUNT = 65;

}  // namespace

void PaintBackground(HWND window, HDC dc)
{
    RECT client;
    if (!GetClientRect(window, &client))
        return;
    const LONG h = (client.bottom - client.top) / 64 + 1;
    for (int i = 0; i < BAND_COUNT; ++i) {
        RECT band = {0, client.top + i * h, client.right, client.top + i * h + h};
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255 - 3 * i));
        if (brush == nullptr)
            continue;
        FillRect(dc, &band, brush);
        DeleteObject(brush);
    }
}

void CenterPage(HWND owner, HWND page)
{
    RECT o;
    RECT p;
    if (!GetWindowRect(owner, &o) || !GetWindowRect(page, &p))
        return;
    const int x = (o.left + o.right) / 2 - (p.right - p.left) / 2;
    const int y = (o.top + o.bottom) / 2 - (p.bottom - p.top) / 2;
    SetWindowPos(page, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

HBRUSH PageBrush()
{
    if (gPageBrush == nullptr)
        gPageBrush = CreateSolidBrush(GetSysColor(gSetup.pageColorIndex));
    return gPageBrush;
}

void RecreatePageBrush()
{
    DeletePageBrush();
    PageBrush();
}

void DeletePageBrush()
{
    if (gPageBrush != nullptr) {
        DeleteObject(gPageBrush);
        gPageBrush = nullptr;
    }
}

void ForgetPageBrush()
{
    gPageBrush = nullptr;
}

HBRUSH SetPageColors(HDC dc)
{
    SetBkColor(dc, GetSysColor(gSetup.pageColorIndex));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    return PageBrush();
}

void PaintProgressFrame(HDC dc, HWND page)
{
    SetBkColor(dc, GetSysColor(gSetup.pageColorIndex));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    TEXTMETRICA tm;
    if (!GetTextMetricsA(dc, &tm))
        return;
    const int line = tm.tmHeight + tm.tmExternalLeading;
    const int charWidth = tm.tmAveCharWidth;
    RECT client;
    if (!GetClientRect(page, &client))
        return;
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    int *r = gSetup.progressRect;
    r[0] = 4 * charWidth;
    r[2] = width - 4 * charWidth;
    r[1] = height - 3 * line;
    r[3] = height - 2 * line;

    HRGN frame = CreateRectRgn(r[0], r[1], r[2], r[3]);
    if (frame != nullptr) {
        FrameRgn(dc, frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1);
    }
    static const char *const kLabels[5] = {"0%", "25%", "50%", "75%", "100%"};
    const int span = r[2] - r[0];
    for (int k = 0; k < 5; ++k) {
        int x = r[0] + (k * span) / 4;
        if (k == 4)
            x -= 1;  // onto the frame's right edge
        MoveToEx(dc, x, r[1], nullptr);
        LineTo(dc, x, r[1] - 5);
        const int length = static_cast<int>(std::strlen(kLabels[k]));
        TextOutA(dc, x - (length / 2) * charWidth, r[1] - line - 5, kLabels[k], length);
    }
    if (frame != nullptr)
        DeleteObject(frame);
}

void PaintProgressFill(HDC dc, int from, int to)
{
    if (to <= from)
        return;
    const int *r = gSetup.progressRect;
    RECT part = {r[0] + 1 + from, r[1] + 2, r[0] + 1 + to, r[3] - 2};
    HBRUSH brush = CreateSolidBrush(GetSysColor(gSetup.pageColorIndex) ^ 0xFFFF);
    if (brush == nullptr)
        return;
    FillRect(dc, &part, brush);
    DeleteObject(brush);
}

void PaintInvalidBackground(HWND window)
{
    RECT dirty;
    if (!GetUpdateRect(window, &dirty, FALSE))
        return;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc != nullptr)
        PaintBackground(window, dc);
    EndPaint(window, &ps);
}
