// The installer's background for tests: 65 bands of client height / 64 + 1
// pixels, from blue 255 at the top down by 3 per band.
#pragma once

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/winuser.h"

inline void PaintGradient(HWND hwnd, HDC dc)
{
    RECT client;
    GetClientRect(hwnd, &client);
    const int band = client.bottom / 64 + 1;
    for (int i = 0; i <= 64; ++i) {
        const RECT r{0, client.top + i * band, client.right, client.top + i * band + band};
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, static_cast<BYTE>(255 - 3 * i)));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
}

// WM_PAINT of a window whose client area shows the gradient.
inline LRESULT PaintGradientWindow(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    PaintGradient(hwnd, dc);
    EndPaint(hwnd, &ps);
    return 0;
}
