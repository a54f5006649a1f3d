// A small program in the installer's shape, run unattended by an answer
// script: a maximised main window painted with a gradient, step commands
// posted to it, a directory page from a resource template, message boxes
// and a disk prompt. The script leaves screenshots (in $JEX_SCREENSHOT_DIR
// when set, to look at them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/automation/answer_script.h"
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/screen/framebuffer.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"
#include "tests/support/temp_dir.h"
#include "tests/win32-windows/gradient.h"

namespace {

HINSTANCE const kProgram = reinterpret_cast<HINSTANCE>(0x410000);

// The program's state, as the installer keeps its own in one record.
struct Example {
    HWND main = nullptr;
    std::string installDir = "C:\\Zoruvo";
    int diskInDrive = 1;
};
Example gExample;

void AddExampleResources()
{
    win32::DialogTemplateBuilder page(0, 0, 236, 143);
    page.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("JEX Vandrel Setup").Font(10, "MS Sans Serif");
    page.DefPushButton("&Continue", 1003, 19, 114, 58, 17)
        .PushButton("&Install History", 102, 89, 114, 58, 17)
        .PushButton("&Exit", 105, 159, 114, 58, 17)
        .EditText(1001, 46, 90, 161, 12, ES_AUTOHSCROLL)
        .Icon(120, -1, 17, 12, 18, 20)
        .LText("The setup program will copy the Vandrel files into the directory you choose, and new icons will be "
               "added to your desktop.",
               -1, 46, 11, 161, 26)
        .LText("Please enter the name of the path where you'd like to install JEX Vandrel.", -1, 46, 46, 163, 35)
        .LText("Path:", -1, 26, 92, 18, 8);
    win32::AddResource(kProgram, RT_DIALOG, MAKEINTRESOURCE(101), page.Bytes());
}


void CenterPage(HWND owner, HWND page)
{
    RECT o;
    RECT p;
    GetWindowRect(owner, &o);
    GetWindowRect(page, &p);
    const int x = (o.left + o.right) / 2 - (p.right - p.left) / 2;
    const int y = (o.top + o.bottom) / 2 - (p.bottom - p.top) / 2;
    SetWindowPos(page, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

INT_PTR DirectoryPage(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        CenterPage(gExample.main, dlg);
        SetDlgItemTextA(dlg, 1001, gExample.installDir.c_str());
        return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
    case WM_COMMAND:
        if (LOWORD(wParam) == 1003) {
            char path[128];
            GetDlgItemTextA(dlg, 1001, path, sizeof path);
            gExample.installDir = path;
            const std::string question = "The path " + gExample.installDir + " does not exist.\nWould you like to create it?";
            if (MessageBoxA(dlg, question.c_str(), "Setup", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
                PostMessageA(gExample.main, WM_COMMAND, 104, 0);
                EndDialog(dlg, 1);
            }
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

LRESULT MainWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_PAINT: return PaintGradientWindow(hwnd);
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_COMMAND:
        switch (wParam) {
        case 101: DialogBoxParamA(kProgram, MAKEINTRESOURCE(101), hwnd, DirectoryPage, 0); return 0;
        case 104:
            // The file of disk 2 is the proof that the right disk is in.
            while (gExample.diskInDrive != 2) {
                MessageBeep(0xFFFF);
                if (MessageBoxA(hwnd, "Please insert JEX Vandrel Disk #2", "Change Disks", MB_OKCANCEL | MB_ICONWARNING) ==
                    IDCANCEL) {
                    PostMessageA(hwnd, WM_DESTROY, 0, 0);
                    return 0;
                }
            }
            MessageBoxA(hwnd, "Installation successful!", "Good News", MB_OK | MB_ICONINFORMATION);
            PostMessageA(hwnd, WM_DESTROY, 0, 0);
            return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

int RunExample()
{
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindow;
    wc.hInstance = kProgram;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = "JEX Setup";
    if (RegisterClassA(&wc) == 0) {
        return 1;
    }
    gExample.main = CreateWindowExA(0, "JEX Setup", "JEX Setup", WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, kProgram, nullptr);
    ShowWindow(gExample.main, SW_SHOWMAXIMIZED);
    UpdateWindow(gExample.main);
    PostMessageA(gExample.main, WM_COMMAND, 101, 0);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

constexpr const char *kScript = R"(# The example's answers.
timeout 5
dialog 101
    expect 1001 "C:\Zoruvo"
    type 1001 "D:\Apps\Vandrel"
    screenshot "page101.png"
    press 1003
box "does not exist. Would you like to create it?"   # a line break matches a blank
    answer ok
whenever box title "Change Disks"
    insert disk          # the box asks for disk 2
    answer ok
box "Installation successful!"
    screenshot "done.png"
    answer ok
end
)";

std::string ScreenshotFolder(const jex::test::TempDir &dir)
{
    const char *keep = std::getenv("JEX_SCREENSHOT_DIR");
    return keep != nullptr && *keep != '\0' ? keep : dir.path();
}

TEST(ExamplePage, AnsweredByAScriptLeavesScreenshots)
{
    win32::Desktop desktop({800, 600, win32::WindowsKind::WindowsNT4, false});
    AddExampleResources();
    gExample = Example{};
    jex::test::TempDir dir;
    win32::automation::AnswerScript script;
    std::string error;
    ASSERT_TRUE(win32::automation::ParseAnswerScript(kScript, script, error)) << error;
    script.folder = ScreenshotFolder(dir);
    std::vector<int> inserted;
    win32::automation::Session session(desktop);
    session.SetInsertDiskHook([&inserted](int disk, std::string &) {
        inserted.push_back(disk);
        gExample.diskInDrive = disk;
        return true;
    });
    session.Start(RunExample);
    EXPECT_TRUE(win32::automation::RunAnswerScript(session, script, error)) << error;
    EXPECT_EQ(gExample.installDir, "D:\\Apps\\Vandrel");
    EXPECT_EQ(inserted, std::vector<int>{2});
    EXPECT_EQ(desktop.beeps(), std::vector<unsigned int>{0xFFFF}) << "one disk prompt, one beep";
    for (const char *name : {"page101.png", "done.png"}) {
        std::vector<COLORREF> pixels;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(win32::screen::ReadPng(script.folder + "/" + name, pixels, width, height, error)) << error;
        EXPECT_EQ(width, 800) << name;
        // The background gradient shows at the top left, under the caption bar.
        EXPECT_EQ(pixels[22 * 800 + 5], RGB(0, 0, 255)) << name;
    }
    win32::RemoveResources(kProgram);
}

TEST(ExamplePage, ScriptExpectingAnotherPageNamesWhatIsShown)
{
    win32::Desktop desktop;
    AddExampleResources();
    gExample = Example{};
    win32::automation::AnswerScript script;
    std::string error;
    ASSERT_TRUE(win32::automation::ParseAnswerScript("dialog 102\n    press 1\n", script, error)) << error;
    win32::automation::Session session(desktop);
    session.Start(RunExample);
    EXPECT_FALSE(win32::automation::RunAnswerScript(session, script, error));
    EXPECT_EQ(error, "line 1: expected dialog 102, but dialog 101 \"JEX Vandrel Setup\" is shown");
    win32::RemoveResources(kProgram);
}

TEST(ExamplePage, UnattendedRunThatEndsEarlyNamesWhatIsLeft)
{
    win32::Desktop desktop;
    AddExampleResources();
    gExample = Example{};
    win32::automation::AnswerScript script;
    std::string error;
    ASSERT_TRUE(win32::automation::ParseAnswerScript("dialog 101\n    press 105\n", script, error)) << error;
    int code = -1;
    EXPECT_FALSE(win32::automation::RunUnattended(desktop, RunExample, script, nullptr, code, error));
    EXPECT_EQ(error, "expected the program to end, but it waits for input with dialog 101 \"JEX Vandrel Setup\" shown");
    win32::RemoveResources(kProgram);
}

}  // namespace
