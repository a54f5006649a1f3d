// Posted messages run in posting order wherever they are taken: in the
// program's loop, in a dialog's modal loop and in a message box's loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/winuser.h"

namespace {

std::vector<std::string> gLog;
HWND gMain = nullptr;
std::vector<std::uint8_t> gTemplate;

constexpr UINT kEndPage = WM_USER + 1;

INT_PTR PageProc(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        gLog.push_back("page init");
        PostMessageA(gMain, WM_COMMAND, 101, 0);
        PostMessageA(gMain, WM_COMMAND, 102, 0);
        PostMessageA(dlg, kEndPage, 0, 0);
        return TRUE;
    case kEndPage:
        gLog.push_back("page ends");
        PostMessageA(gMain, WM_COMMAND, 105, 0);
        EndDialog(dlg, 7);
        return TRUE;
    default: return FALSE;
    }
}

LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_COMMAND) {
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    const int step = static_cast<int>(wParam);
    gLog.push_back(std::to_string(step) + (IsWindowEnabled(hwnd) ? "" : " (owner disabled)"));
    switch (step) {
    case 100: {
        const INT_PTR result = DialogBoxIndirectParamA(nullptr, gTemplate.data(), hwnd, PageProc, 0);
        gLog.push_back("page returned " + std::to_string(result));
        break;
    }
    case 102: {
        PostMessageA(hwnd, WM_COMMAND, 103, 0);
        PostMessageA(hwnd, WM_COMMAND, 104, 0);
        const int answer = MessageBoxA(hwnd, "Question?", "Box", MB_OKCANCEL);
        gLog.push_back("box returned " + std::to_string(answer));
        break;
    }
    case 104:
        // Taken by the box's loop: the box is the active window.
        PostMessageA(GetActiveWindow(), WM_COMMAND, IDOK, 0);
        break;
    case 105: PostQuitMessage(3); break;
    default: break;
    }
    return 0;
}

TEST(MessageOrder, PostedMessagesRunInPostingOrderAcrossModalLoops)
{
    win32::Desktop desktop;
    gLog.clear();
    win32::DialogTemplateBuilder page(10, 10, 100, 50);
    page.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("Page").Font(8, "MS Sans Serif");
    page.DefPushButton("OK", IDOK, 10, 30, 40, 14);
    gTemplate = page.Bytes();

    WNDCLASSA wc{};
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = "OrderMain";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(5 + 1));
    ASSERT_NE(RegisterClassA(&wc), 0);
    gMain = CreateWindowExA(0, "OrderMain", "Main", WS_OVERLAPPED, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(gMain, nullptr);
    ShowWindow(gMain, SW_SHOWMAXIMIZED);
    PostMessageA(gMain, WM_COMMAND, 100, 0);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(desktop.stalled());
    const std::vector<std::string> expected = {
        "100",
        "page init",
        "101 (owner disabled)",
        "102 (owner disabled)",
        "page ends",  // EndDialog enables the owner at once, as on Windows
        "103",
        "104",
        "105",        // posted by the page before the box's IDOK, so it runs first
        "box returned 1",
        "page returned 7",
    };
    EXPECT_EQ(gLog, expected);
}

LRESULT QuitInBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND && wParam == 1) {
        PostQuitMessage(9);
        gLog.push_back("box returned " + std::to_string(MessageBoxA(hwnd, "Never answered", "Box", MB_OK)));
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// WM_QUIT taken by a modal loop ends the box and reaches the program's loop.
TEST(MessageOrder, QuitEndsTheModalLoopAndIsPostedAgain)
{
    win32::Desktop desktop;
    gLog.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = QuitInBoxProc;
    wc.lpszClassName = "QuitMain";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND main = CreateWindowExA(0, "QuitMain", "Main", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
    PostMessageA(main, WM_COMMAND, 1, 0);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_EQ(gLog, std::vector<std::string>{"box returned 0"});
    EXPECT_FALSE(desktop.stalled());
}

TEST(MessageOrder, PostingFailsForBadWindowsAndAFullQueue)
{
    win32::Desktop desktop;
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x1234), WM_COMMAND, 1, 0));
    int posted = 0;
    while (PostMessageA(nullptr, WM_USER, 0, 0) && posted < 20000) {
        ++posted;
    }
    EXPECT_EQ(posted, 10000);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(PostMessageA(nullptr, WM_USER, 0, 0)) << "room again after one was taken";
}

// Without any input source, waiting for input ends the loops instead of hanging.
TEST(MessageOrder, WaitingWithoutInputEndsTheLoops)
{
    win32::Desktop desktop;
    MSG msg;
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_TRUE(desktop.stalled());
}

}  // namespace

// A page that posts a command to itself while it initialises gets it after
// it has been shown and painted once (the copy page relies on the frame it
// paints being laid out before the command runs).
std::vector<std::string> gPageLog;

INT_PTR SelfPostingPage(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        PostMessageA(dlg, WM_COMMAND, 502, 0);
        gPageLog.push_back(IsWindowVisible(dlg) ? "init, visible" : "init, hidden");
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(dlg, &ps);
        EndPaint(dlg, &ps);
        gPageLog.push_back("paint");
        return TRUE;
    }
    case WM_COMMAND:
        if (wParam == 502) {
            gPageLog.push_back("502");
            EndDialog(dlg, 1);
        }
        return TRUE;
    default: return FALSE;
    }
}

TEST(MessageOrder, CommandPostedAtInitRunsAfterTheFirstPaint)
{
    win32::Desktop desktop;
    gPageLog.clear();
    win32::DialogTemplateBuilder page(0, 0, 194, 135);
    page.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("Copy").Font(10, "MS Sans Serif");
    page.LText("status", 1013, 12, 42, 168, 42);
    const std::vector<std::uint8_t> bytes = page.Bytes();
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, bytes.data(), nullptr, SelfPostingPage, 0), 1);
    EXPECT_EQ(gPageLog, (std::vector<std::string>{"init, hidden", "paint", "502"}));
}
