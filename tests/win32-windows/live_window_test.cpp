// The live window on the host display. Needs a display ($DISPLAY); skipped
// without one (run under xvfb-run to include it).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/winuser.h"

namespace {

TEST(LiveWindow, ShowsTheScreenWhenADisplayIsPresent)
{
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        GTEST_SKIP() << "no display ($DISPLAY is not set)";
    }
    win32::Desktop desktop({320, 200, win32::WindowsKind::Windows95, true});
    ASSERT_TRUE(desktop.live()) << "SDL could not open a window on " << display;
    int waits = 0;
    desktop.SetIdleHandler([&waits] { return ++waits < 2; });
    HWND w = CreateWindowExA(0, "STATIC", "Live", WS_POPUP | WS_VISIBLE, 10, 10, 100, 50, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(desktop.screen().Pixel(100, 50), RGB(192, 192, 192));  // the static's face, beside its text
}

// A person's click in the live window reaches the simulated button.
INT_PTR EndOnOk(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(dlg, 42);
        return TRUE;
    }
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(LiveWindow, MouseClicksReachTheSimulatedWindows)
{
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        GTEST_SKIP() << "no display ($DISPLAY is not set)";
    }
    win32::Desktop desktop({320, 200, win32::WindowsKind::Windows95, true});
    ASSERT_TRUE(desktop.live());
    win32::DialogTemplateBuilder d(0, 0, 100, 50);
    d.Style(WS_POPUP | WS_VISIBLE | DS_ABSALIGN).Font(8, "MS Sans Serif").DefPushButton("OK", IDOK, 10, 10, 50, 14);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    // The button lies at 15, 16 to 90, 39 on the screen; press and release on it.
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.clicks = 1;
        e.button.x = 40;
        e.button.y = 25;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, bytes.data(), nullptr, EndOnOk, 0), 42);
}

// Without a display the same desktop runs headless.
TEST(LiveWindow, HeadlessWithoutADisplay)
{
    const char *display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        GTEST_SKIP() << "a display is present";
    }
    win32::Desktop desktop({320, 200, win32::WindowsKind::Windows95, true});
    EXPECT_FALSE(desktop.live());
}

}  // namespace
