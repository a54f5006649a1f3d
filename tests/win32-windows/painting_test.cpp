// Painting into the screen: filled rectangles, a framed region with lines and
// text, clipping to windows in front and to the update region, the colour
// schemes, and screenshots.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/gdi32/font.h"
#include "platform/win32/screen/framebuffer.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/winuser.h"
#include "tests/support/temp_dir.h"
#include "tests/win32-windows/gradient.h"

namespace {

HWND MakeWindow(const char *title, DWORD style, int x, int y, int w, int h)
{
    return CreateWindowExA(0, "STATIC", title, style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
}


TEST(Painting, GradientOfFilledRectanglesIsClippedToTheClientArea)
{
    win32::Desktop desktop({640, 480, win32::WindowsKind::WindowsNT4, false});
    HWND main = MakeWindow("Main", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100);
    ShowWindow(main, SW_SHOWMAXIMIZED);
    UpdateWindow(main);
    RECT client;
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480 - GetSystemMetrics(SM_CYCAPTION));
    HDC dc = GetDC(main);
    PaintGradient(main, dc);
    ReleaseDC(main, dc);
    const auto &screen = desktop.screen();
    const int top = 480 - client.bottom;  // the client area starts below the caption
    const int band = client.bottom / 64 + 1;
    struct Probe {
        int y;  // client y
        BYTE blue;
    };
    for (const Probe &p : {Probe{0, 255}, Probe{band - 1, 255}, Probe{band, 252}, Probe{5 * band + 2, 240},
                           Probe{client.bottom - 1, static_cast<BYTE>(255 - 3 * ((client.bottom - 1) / band))}}) {
        EXPECT_EQ(screen.Pixel(320, top + p.y), RGB(0, 0, p.blue)) << "client y " << p.y;
    }
    // The caption above the client area is not painted over.
    EXPECT_EQ(screen.Pixel(320, 5), GetSysColor(COLOR_ACTIVECAPTION));
}

// The progress frame of the copy page: a region framed with the black
// brush, ticks drawn with lines, and labels in the DC's colours.
TEST(Painting, FrameRegionLinesAndText)
{
    win32::Desktop desktop({640, 480, win32::WindowsKind::Windows95, false});
    HWND page = MakeWindow("Page", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200);
    HDC dc = GetDC(page);
    const RECT all{0, 0, 300, 200};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 16);  // the system font's cell
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    const int left = 20, top = 120, right = 280, bottom = 136;
    HRGN frame = CreateRectRgn(left, top, right, bottom);
    ASSERT_TRUE(FrameRgn(dc, frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), 1, 1));
    MoveToEx(dc, 150, top, nullptr);
    LineTo(dc, 150, top - 5);
    ASSERT_TRUE(TextOutA(dc, 150, top - tm.tmHeight - 5, "50%", 3));
    EXPECT_TRUE(DeleteObject(frame));
    ReleaseDC(page, dc);

    const auto &s = desktop.screen();
    const COLORREF black = RGB(0, 0, 0);
    const COLORREF face = RGB(192, 192, 192);
    struct Pixel {
        const char *name;
        int x, y;
        COLORREF color;
    };
    const Pixel probes[] = {
        {"frame top-left", left, top, black},
        {"frame right edge", right - 1, top + 8, black},
        {"frame bottom", left + 100, bottom - 1, black},
        {"outside the frame", right, top + 8, face},
        {"inside the frame", left + 1, top + 1, face},
        {"tick start", 150, top - 1, black},
        {"tick end excluded", 150, top - 5, face},
        {"left of the tick", 149, top - 2, face},
    };
    for (const Pixel &p : probes) {
        EXPECT_EQ(s.Pixel(100 + p.x, 100 + p.y), p.color) << p.name;
    }
    // The label: ink only inside its cell, and some ink there.
    SIZE extent;
    HDC measure = GetDC(page);
    GetTextExtentPoint32A(measure, "50%", 3, &extent);
    ReleaseDC(page, measure);
    int ink = 0;
    for (int y = 0; y < 23; ++y) {  // down to the row above the frame
        for (int x = 140; x < 200; ++x) {
            if (s.Pixel(100 + x, 100 + top - 5 - tm.tmHeight + y - 2) == black) {
                const bool inCell = x >= 150 && x < 150 + extent.cx && y >= 2 && y < 2 + tm.tmHeight;
                const bool tick = x == 150 && y >= 2 + tm.tmHeight;
                EXPECT_TRUE(inCell || tick) << "ink outside the text cell at " << x << "," << y;
                ink += inCell ? 1 : 0;
            }
        }
    }
    EXPECT_GT(ink, 20);
}

// A window behind another is clipped to what shows of it, and BeginPaint to
// its update region.
TEST(Painting, ClippedToVisiblePartAndUpdateRegion)
{
    win32::Desktop desktop({400, 300, win32::WindowsKind::Windows95, false});
    HWND back = MakeWindow("Back", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    HWND front = MakeWindow("Front", WS_POPUP | WS_VISIBLE, 100, 100, 100, 100);
    ASSERT_NE(front, nullptr);
    const COLORREF red = RGB(255, 0, 0);
    HBRUSH brush = CreateSolidBrush(red);
    HDC dc = GetDC(back);
    const RECT all{0, 0, 400, 300};
    FillRect(dc, &all, brush);
    ReleaseDC(back, dc);
    const auto &s = desktop.screen();
    EXPECT_EQ(s.Pixel(50, 50), red);
    EXPECT_NE(s.Pixel(150, 150), red) << "the window in front is not painted over";

    ValidateRect(back, nullptr);
    const RECT part{10, 10, 20, 20};
    InvalidateRect(back, &part, FALSE);
    RECT update;
    ASSERT_TRUE(GetUpdateRect(back, &update, FALSE));
    EXPECT_EQ(update.left, 10);
    EXPECT_EQ(update.bottom, 20);
    const COLORREF green = RGB(0, 255, 0);
    HBRUSH greenBrush = CreateSolidBrush(green);
    PAINTSTRUCT ps;
    HDC paint = BeginPaint(back, &ps);
    FillRect(paint, &all, greenBrush);
    EndPaint(back, &ps);
    EXPECT_EQ(s.Pixel(15, 15), green);
    EXPECT_EQ(s.Pixel(25, 15), red);
    EXPECT_FALSE(GetUpdateRect(back, &update, FALSE));
    DeleteObject(brush);
    DeleteObject(greenBrush);
}

// Our font keeps the cell height and the dialog base unit of each Windows
// font it stands for, so text takes the room it took on Windows.
TEST(Painting, FontsKeepTheWindowsCellAndBaseUnit)
{
    win32::Desktop desktop;
    auto &fonts = desktop.state().fonts;
    struct FontCase {
        const char *name;
        win32::gdi::FontRequest request;
        int cell;
        int base;
    };
    for (const FontCase &c : {FontCase{"MS Sans Serif 8", win32::gdi::SansSerif(8, false), 13, 6},
                              FontCase{"MS Sans Serif 10", win32::gdi::SansSerif(10, false), 16, 7},
                              FontCase{"System", win32::gdi::SystemFont(), 16, 8}}) {
        const int font = fonts.Get(c.request);
        ASSERT_GE(font, 0) << c.name;
        EXPECT_EQ(fonts.Metrics(font).height, c.cell) << c.name;
        EXPECT_EQ(fonts.Metrics(font).ascent + fonts.Metrics(font).descent, c.cell) << c.name;
        EXPECT_EQ(win32::gdi::HorizontalBaseUnit(fonts, font), c.base) << c.name;
    }
}

struct SchemeCase {
    win32::WindowsKind kind;
    int index;
    COLORREF color;
};

TEST(Painting, SystemColoursFollowTheWindowsKind)
{
    const SchemeCase cases[] = {
        {win32::WindowsKind::Windows95, COLOR_WINDOW, RGB(255, 255, 255)},
        {win32::WindowsKind::Windows95, COLOR_BTNFACE, RGB(192, 192, 192)},
        {win32::WindowsKind::Windows98, COLOR_BTNFACE, RGB(192, 192, 192)},
        {win32::WindowsKind::WindowsNT4, COLOR_WINDOWTEXT, RGB(0, 0, 0)},
        {win32::WindowsKind::WindowsNT4, COLOR_BACKGROUND, RGB(0, 128, 128)},
        {win32::WindowsKind::WindowsNT4, COLOR_ACTIVECAPTION, RGB(0, 0, 128)},
        {win32::WindowsKind::Windows2000, COLOR_BTNFACE, RGB(212, 208, 200)},
        {win32::WindowsKind::Windows2000, COLOR_ACTIVECAPTION, RGB(10, 36, 106)},
        {win32::WindowsKind::Windows2000, COLOR_WINDOW, RGB(255, 255, 255)},
    };
    for (const SchemeCase &c : cases) {
        win32::Desktop desktop({320, 200, c.kind, false});
        EXPECT_EQ(GetSysColor(c.index), c.color) << win32::WindowsKindName(c.kind) << " colour " << c.index;
    }
    win32::Desktop desktop;
    EXPECT_EQ(GetSysColor(99), 0u);
    const INT index = COLOR_BTNFACE;
    const COLORREF pink = RGB(255, 200, 200);
    ASSERT_TRUE(SetSysColors(1, &index, &pink));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), pink);
}

TEST(Painting, ScreenshotIsAReadablePngOfTheScreen)
{
    win32::Desktop desktop({320, 200, win32::WindowsKind::Windows95, false});
    HWND w = MakeWindow("Shot", WS_POPUP | WS_VISIBLE, 10, 10, 100, 50);
    HDC dc = GetDC(w);
    const RECT r{0, 0, 100, 50};
    HBRUSH brush = CreateSolidBrush(RGB(12, 34, 56));
    FillRect(dc, &r, brush);
    ReleaseDC(w, dc);
    DeleteObject(brush);
    jex::test::TempDir dir;
    std::string error;
    ASSERT_TRUE(desktop.Screenshot(dir.File("screen.png"), error)) << error;
    std::vector<COLORREF> pixels;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(win32::screen::ReadPng(dir.File("screen.png"), pixels, width, height, error)) << error;
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 200);
    EXPECT_EQ(pixels, desktop.screen().pixels());
    EXPECT_EQ(pixels[20 * 320 + 20], RGB(12, 34, 56));
    EXPECT_FALSE(desktop.Screenshot(dir.File("no/such/folder/screen.png"), error));
    EXPECT_NE(error.find("cannot write the screenshot"), std::string::npos) << error;
}

}  // namespace
