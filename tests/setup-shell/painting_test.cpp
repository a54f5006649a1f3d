// The background gradient, the centring of pages, the page colours and the
// progress frame, painted on a simulated screen.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/winuser.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"

namespace {

// A borderless popup of the given client size at the screen's origin.
HWND MakePopup(int width, int height)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PaintTest";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "PaintTest", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

TEST(PaintBackground, SixtyFiveBandsCoverTheClientFromBrightToDarkBlue)
{
    struct Case {
        const char *name;
        int height;
    };
    for (const Case &c :
         {Case{"full screen", 600}, Case{"640 high", 640}, Case{"below 64 pixels", 40}}) {
        win32::Desktop desktop({800, 700, win32::WindowsKind::WindowsNT4, false});
        ResetSetupState(&gSetup);
        HWND window = MakePopup(300, c.height);
        HDC dc = GetDC(window);
        PaintBackground(window, dc);
        ReleaseDC(window, dc);
        const int h = c.height / 64 + 1;
        const auto &screen = desktop.screen();
        for (int y = 0; y < c.height; ++y) {
            const int band = y / h;
            ASSERT_EQ(screen.Pixel(150, y), RGB(0, 0, 255 - 3 * band)) << c.name << " row " << y;
        }
        EXPECT_EQ(screen.Pixel(299, 0), RGB(0, 0, 255)) << c.name << ": to the right edge";
        EXPECT_NE(screen.Pixel(150, c.height), RGB(0, 0, 255 - 3 * (c.height / h)))
            << c.name << ": clipped below";
    }
}

TEST(CenterPage, PageCentreLandsOnTheOwnerCentre)
{
    win32::Desktop desktop({800, 600, win32::WindowsKind::WindowsNT4, false});
    HWND owner = MakePopup(800, 600);
    struct Case {
        const char *name;
        int width, height, x, y;
    };
    for (const Case &c : {Case{"even", 200, 100, 300, 250}, Case{"odd", 201, 99, 300, 251},
                          Case{"larger than the owner", 1000, 700, -100, -50}}) {
        HWND page = CreateWindowExA(0, "PaintTest", "", WS_POPUP | WS_VISIBLE, 5, 5, c.width,
                                    c.height, owner, nullptr, nullptr, nullptr);
        CenterPage(owner, page);
        RECT r;
        GetWindowRect(page, &r);
        EXPECT_EQ(r.left, c.x) << c.name;
        EXPECT_EQ(r.top, c.y) << c.name;
        EXPECT_EQ(r.right - r.left, c.width) << c.name << ": size kept";
        DestroyWindow(page);
    }
}

TEST(SetPageColors, PagesAreDrawnOnTheKindsColourAndFollowColourChanges)
{
    win32::Desktop desktop({800, 600, win32::WindowsKind::Windows95, false});
    HWND window = MakePopup(100, 100);
    HDC dc = GetDC(window);
    for (int index : {COLOR_WINDOW, COLOR_BTNFACE}) {
        ResetSetupState(&gSetup);
        gSetup.pageColorIndex = index;
        DeletePageBrush();
        HBRUSH brush = SetPageColors(dc);
        ASSERT_NE(brush, nullptr);
        EXPECT_EQ(GetBkColor(dc), GetSysColor(index)) << index;
        EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT)) << index;
        RECT r = {0, 0, 10, 10};
        FillRect(dc, &r, brush);
        EXPECT_EQ(desktop.screen().Pixel(5, 5), GetSysColor(index)) << index;
        EXPECT_EQ(SetPageColors(dc), brush) << index << ": one brush, made once";
    }
    // A colour change reaches the pages through the recreated brush.
    const INT element = COLOR_BTNFACE;
    const COLORREF green = RGB(0, 128, 0);
    SetSysColors(1, &element, &green);
    RecreatePageBrush();
    RECT r = {0, 0, 10, 10};
    FillRect(dc, &r, SetPageColors(dc));
    EXPECT_EQ(desktop.screen().Pixel(5, 5), green);
    ReleaseDC(window, dc);
    DeletePageBrush();
}

TEST(PaintProgressFrame, RectangleTicksAndLabelsFollowTheTextMetrics)
{
    win32::Desktop desktop({800, 600, win32::WindowsKind::WindowsNT4, false});
    ResetSetupState(&gSetup);
    HWND page = MakePopup(390, 270);
    HDC dc = GetDC(page);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    const int line = tm.tmHeight + tm.tmExternalLeading;
    const int a = tm.tmAveCharWidth;
    PaintProgressFrame(dc, page);
    ReleaseDC(page, dc);
    const int *r = gSetup.progressRect;
    EXPECT_EQ(r[0], 4 * a);
    EXPECT_EQ(r[2], 390 - 4 * a);
    EXPECT_EQ(r[1], 270 - 3 * line);
    EXPECT_EQ(r[3], 270 - 2 * line);
    const auto &screen = desktop.screen();
    const COLORREF black = RGB(0, 0, 0);
    EXPECT_EQ(screen.Pixel(r[0], (r[1] + r[3]) / 2), black) << "left edge";
    EXPECT_EQ(screen.Pixel(r[2] - 1, (r[1] + r[3]) / 2), black) << "right edge";
    EXPECT_EQ(screen.Pixel((r[0] + r[2]) / 2, r[3] - 1), black) << "bottom edge";
    EXPECT_NE(screen.Pixel((r[0] + r[2]) / 2, (r[1] + r[3]) / 2), black) << "inside left alone";
    const int span = r[2] - r[0];
    for (int k = 0; k <= 4; ++k) {
        const int x = r[0] + k * span / 4 - (k == 4 ? 1 : 0);
        EXPECT_EQ(screen.Pixel(x, r[1] - 3), black) << "tick " << k;
    }
    // The labels' glyphs lie in the band above the ticks.
    bool ink = false;
    for (int y = r[1] - line - 5; y < r[1] - 5 && !ink; ++y) {
        for (int x = r[0]; x < r[0] + 2 * a && !ink; ++x) {
            ink = screen.Pixel(x, y) == GetSysColor(COLOR_WINDOWTEXT);
        }
    }
    EXPECT_TRUE(ink) << "label 0% drawn above its tick";
}

}  // namespace
