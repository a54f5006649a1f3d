// Windows and the default window procedure: creation parameters, the
// caption double click, SC_CLOSE, the cursor, default control colours, and
// what a closed window leaves to repaint.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/automation/session.h"
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/winuser.h"
#include "tests/win32-windows/gradient.h"

namespace {

using win32::automation::Session;

struct Behaviour {
    bool ignoreCaptionDoubleClick = false;
    bool hourglass = false;
    std::vector<std::string> log;
    LPVOID createParam = nullptr;
};
Behaviour gB;

LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE:
        gB.createParam = reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams;
        return gB.createParam == nullptr ? -1 : 0;
    case WM_PAINT: return PaintGradientWindow(hwnd);
    case WM_NCLBUTTONDBLCLK:
        if (gB.ignoreCaptionDoubleClick && wParam == static_cast<WPARAM>(HTCAPTION)) {
            return 0;
        }
        break;
    case WM_SETCURSOR:
        if (gB.hourglass) {
            SetCursor(LoadCursorA(nullptr, IDC_WAIT));
            return 0;
        }
        break;
    case WM_CLOSE: gB.log.push_back("close"); break;
    case WM_DESTROY:
        gB.log.push_back("destroy");
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND gMain = nullptr;

int RunMain()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = MainProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "Main";
    RegisterClassA(&wc);
    int param = 0;
    gMain = CreateWindowExA(0, "Main", "Main", WS_OVERLAPPED, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr,
                            nullptr, &param);
    if (gMain == nullptr || gB.createParam != &param) {
        return 1;
    }
    ShowWindow(gMain, SW_SHOWMAXIMIZED);
    UpdateWindow(gMain);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

bool Maximised()
{
    RECT r;
    GetWindowRect(gMain, &r);
    return r.left < 0 && r.right > 640;
}

TEST(Window, CreateFailsWhenWmCreateRefuses)
{
    win32::Desktop desktop;
    gB = Behaviour{};
    WNDCLASSA wc{};
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = "Refusing";
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0) << "a class registers once";
    EXPECT_EQ(CreateWindowExA(0, "refusing", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(gB.log, std::vector<std::string>{"destroy"});
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

struct CaptionCase {
    const char *name;
    bool ignore;
    bool maximisedAfter;
};

TEST(Window, DoubleClickOnTheCaption)
{
    for (const CaptionCase &c : {CaptionCase{"default restores", false, false},
                                 CaptionCase{"ignored keeps it maximised", true, true}}) {
        win32::Desktop desktop({640, 480, win32::WindowsKind::Windows95, false});
        gB = Behaviour{};
        gB.ignoreCaptionDoubleClick = c.ignore;
        Session session(desktop);
        session.Start(RunMain);
        std::string error;
        ASSERT_TRUE(session.WaitForInput(error)) << c.name << ": " << error;
        ASSERT_TRUE(Maximised()) << c.name;
        ASSERT_TRUE(session.Click(320, 8, true, error)) << c.name << ": " << error;
        ASSERT_TRUE(session.WaitForInput(error)) << c.name << ": " << error;
        EXPECT_EQ(Maximised(), c.maximisedAfter) << c.name;
    }
}

TEST(Window, ScCloseClosesAndDestroys)
{
    win32::Desktop desktop;
    gB = Behaviour{};
    Session session(desktop);
    session.Start([] {
        RunMain();
        return static_cast<int>(gB.log.size());
    });
    std::string error;
    ASSERT_TRUE(session.WaitForInput(error)) << error;
    PostMessageA(gMain, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(session.Key(VK_SHIFT, error)) << error;  // any input lets the program run on
    int code = 0;
    ASSERT_TRUE(session.WaitForEnd(code, error)) << error;
    EXPECT_EQ(gB.log, (std::vector<std::string>{"close", "destroy"}));
}

TEST(Window, TheWindowUnderTheMouseSetsTheCursor)
{
    for (bool hourglass : {false, true}) {
        win32::Desktop desktop;
        gB = Behaviour{};
        gB.hourglass = hourglass;
        Session session(desktop);
        session.Start(RunMain);
        std::string error;
        ASSERT_TRUE(session.MoveMouse(300, 300, error)) << error;
        // The program is parked after Cursor(), so the stand-in may be asked here.
        const HCURSOR shown = session.Cursor();
        EXPECT_EQ(shown, LoadCursorA(nullptr, hourglass ? IDC_WAIT : IDC_ARROW)) << hourglass;
    }
}

TEST(Window, DefaultControlColours)
{
    win32::Desktop desktop({320, 200, win32::WindowsKind::Windows95, false});
    HWND w = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(w);
    EXPECT_EQ(DefWindowProcA(w, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0),
              reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE)));
    EXPECT_EQ(GetBkColor(dc), RGB(192, 192, 192));
    EXPECT_EQ(DefWindowProcA(w, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), 0),
              reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW)));
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    ReleaseDC(w, dc);
}

// A modeless window closed by a posted WM_CLOSE goes away, and the main
// window repaints what it covered.
INT_PTR PleaseWait(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_CLOSE) {
        DestroyWindow(dlg);
        return TRUE;
    }
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

TEST(Window, ClosedModelessWindowIsRepaintedOver)
{
    win32::DialogTemplateBuilder wait(0, 0, 107, 50);
    wait.Style(WS_POPUP | WS_BORDER | WS_VISIBLE | DS_CENTER).Font(10, "MS Sans Serif");
    wait.LText("Please Wait...", -1, 32, 21, 53, 8);
    const std::vector<std::uint8_t> bytes = wait.Bytes();
    win32::Desktop desktop({640, 480, win32::WindowsKind::WindowsNT4, false});
    gB = Behaviour{};
    Session session(desktop);
    HWND waitWindow = nullptr;
    session.Start([&bytes, &waitWindow] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = MainProc;
        wc.lpszClassName = "Main";
        RegisterClassA(&wc);
        int param = 0;
        gMain = CreateWindowExA(0, "Main", "Main", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, &param);
        ShowWindow(gMain, SW_SHOWMAXIMIZED);
        waitWindow = CreateDialogIndirectParamA(nullptr, bytes.data(), gMain, PleaseWait, 0);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0)) {
            DispatchMessageA(&msg);
        }
        return 0;
    });
    std::string error;
    win32::automation::Shown shown;
    ASSERT_TRUE(session.Current(shown, error)) << error;
    EXPECT_EQ(shown.window, waitWindow);
    RECT covered;
    GetWindowRect(waitWindow, &covered);
    const int x = covered.left + 5;  // inside the window, away from its text
    const int y = covered.top + 5;
    EXPECT_EQ(desktop.screen().Pixel(x, y), RGB(192, 192, 192)) << "the dialog colour before";
    PostMessageA(waitWindow, WM_CLOSE, 0, 0);
    ASSERT_TRUE(session.Key(VK_SHIFT, error)) << error;
    ASSERT_TRUE(session.WaitForInput(error)) << error;
    EXPECT_FALSE(IsWindow(waitWindow));
    EXPECT_EQ(GetRValue(desktop.screen().Pixel(x, y)), 0) << "the gradient after";
    EXPECT_EQ(GetGValue(desktop.screen().Pixel(x, y)), 0) << "the gradient after";
    EXPECT_GT(GetBValue(desktop.screen().Pixel(x, y)), 63) << "the gradient after";
}

}  // namespace
