// The live window on the host display. Needs a display ($DISPLAY); skipped
// without one (run under xvfb-run to include it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/winuser.h"

// SDL's display back ends (D-Bus, X11) keep some memory until the process
// ends; that is theirs, not a leak of the stand-in.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libX11.so\nleak:libSDL2\n";
}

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
