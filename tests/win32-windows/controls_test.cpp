// The controls in the classic look, checked at the pixels that show their
// state: check box interior and tick, a disabled check box, the etched group
// frame, the default button's black outline and the list box selection.
// $JEX_SCREENSHOT_DIR, when set, receives a screenshot of the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32/automation/session.h"
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/winuser.h"

namespace {

INT_PTR OptionsPage(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        CheckDlgButton(dlg, 1005, BST_CHECKED);
        CheckDlgButton(dlg, 1010, BST_UNCHECKED);
        EnableWindow(GetDlgItem(dlg, 1010), FALSE);
        SendDlgItemMessageA(dlg, 1000, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first line"));
        SendDlgItemMessageA(dlg, 1000, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second line"));
        SendDlgItemMessageA(dlg, 1000, LB_SETCURSEL, 1, 0);
        return TRUE;
    }
    return FALSE;
}

RECT ScreenRect(HWND dlg, int id)
{
    RECT r;
    GetWindowRect(GetDlgItem(dlg, id), &r);
    return r;
}

TEST(Controls, ClassicLookAtThePixelsThatMatter)
{
    win32::DialogTemplateBuilder d(0, 0, 259, 160);
    d.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_CENTER).Caption("JEX Vandrel Setup").Font(8, "MS Sans Serif");
    d.DefPushButton("&Continue", 1003, 28, 100, 57, 20)
        .PushButton("&Back", 1000 + 1, 101, 100, 57, 20)
        .AutoCheckBox("JEX Vandrel", 1005, 22, 22, 87, 10)
        .AutoCheckBox("Enable Broadcast Service", 1010, 140, 39, 97, 10)
        .LText("In the Options list, select the items you want installed; clear the items you do not want installed.",
               -1, 12, 78, 236, 17)
        .GroupBox("Options", -1, 7, 7, 245, 68)
        .ListBox(1000, 12, 124, 236, 30, WS_TABSTOP);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    win32::Desktop desktop({640, 480, win32::WindowsKind::Windows95, false});
    HWND page = CreateDialogIndirectParamA(nullptr, bytes.data(), nullptr, OptionsPage, 0);
    ASSERT_NE(page, nullptr);
    UpdateWindow(page);
    for (int id : {1003, 1001, 1005, 1010, 1000}) {
        UpdateWindow(GetDlgItem(page, id));
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    if (const char *folder = std::getenv("JEX_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0') {
        std::string error;
        EXPECT_TRUE(desktop.Screenshot(std::string(folder) + "/controls.png", error)) << error;
    }
    const auto &s = desktop.screen();
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0), face = RGB(192, 192, 192),
                   shadow = RGB(128, 128, 128), navy = RGB(0, 0, 128);
    const RECT check = ScreenRect(page, 1005);
    const int boxTop = check.top + (check.bottom - check.top - 13) / 2;
    const RECT disabled = ScreenRect(page, 1010);
    const int disabledTop = disabled.top + (disabled.bottom - disabled.top - 13) / 2;
    const RECT button = ScreenRect(page, 1003);
    const RECT list = ScreenRect(page, 1000);
    struct Probe {
        const char *name;
        int x, y;
        COLORREF color;
    };
    const Probe probes[] = {
        {"check box outer edge is shadow", check.left + 5, boxTop, shadow},
        {"check box interior is the window colour", check.left + 2, boxTop + 2, white},
        {"tick of the checked box", check.left + 3, boxTop + 5, black},
        {"unchecked disabled box has a face-coloured interior", disabled.left + 5, disabledTop + 6, face},
        {"default button has a black outline", button.left, button.top + 5, black},
        {"button face", button.left + 4, button.top + 3, face},
        {"selected list line", list.left + 2 + 150, list.top + 2 + 13 + 6, navy},
        {"list background", list.left + 2 + 150, list.top + 2 + 6, white},
    };
    for (const Probe &p : probes) {
        EXPECT_EQ(s.Pixel(p.x, p.y), p.color) << p.name;
    }
    // The group frame: an etched line (shadow above highlight) half a text line down.
    POINT origin{0, 0};
    ClientToScreen(page, &origin);
    const int frameTop = origin.y + 11 + 13 / 2;  // group box at y 7 units = 11 pixels
    const int x = origin.x + 200;
    EXPECT_EQ(s.Pixel(x, frameTop), shadow) << "group frame shadow line";
    EXPECT_EQ(s.Pixel(x, frameTop + 1), white) << "group frame highlight line";
    DestroyWindow(page);
}

}  // namespace

namespace {

// New status text shows at once, before the program takes messages again.
TEST(Controls, StaticTextShowsNewTextAtOnce)
{
    win32::DialogTemplateBuilder d(0, 0, 194, 135);
    d.Style(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME).Caption("Copy").Font(10, "MS Sans Serif");
    d.LText("", 1013, 12, 42, 168, 42);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    win32::Desktop desktop({640, 480, win32::WindowsKind::Windows98, false});
    HWND page = CreateDialogIndirectParamA(nullptr, bytes.data(), nullptr, OptionsPage, 0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    const RECT status = ScreenRect(page, 1013);
    auto ink = [&] {
        int count = 0;
        for (LONG y = status.top; y < status.bottom; ++y) {
            for (LONG x = status.left; x < status.right; ++x) {
                count += desktop.screen().Pixel(x, y) == RGB(0, 0, 0) ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_EQ(ink(), 0);
    SetDlgItemTextA(page, 1013, "C:\\Program Files\\Zoruvo\\ZORUVO.EXE");
    EXPECT_GT(ink(), 50) << "drawn without a message being taken";
    POINT client{0, 0};
    ClientToScreen(page, &client);
    auto caption = [&] {
        std::vector<COLORREF> row;
        for (LONG x = client.x; x < client.x + 80; ++x) {
            for (LONG y = client.y - 16; y < client.y - 3; ++y) {
                row.push_back(desktop.screen().Pixel(x, y));
            }
        }
        return row;
    };
    const std::vector<COLORREF> before = caption();
    SetWindowTextA(page, "Copying files");
    EXPECT_NE(caption(), before) << "the new caption is drawn at once";
    DestroyWindow(page);
}

}  // namespace

namespace {

INT_PTR EditPage(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        SetDlgItemTextA(dlg, 1001, "C:\\Zoruvo");
        return TRUE;
    }
    return FALSE;
}

// Typing replaces the selected text; with ES_AUTOHSCROLL the field takes
// text longer than it shows, without it typing stops at its width.
TEST(Controls, EditFieldTypingAndAutomaticScroll)
{
    struct Case {
        const char *name;
        DWORD style;
        bool whole;  // the whole text is taken
    };
    const std::string longPath = "C:\\Program Files\\Zoruvo\\Management\\Version 3\\Data";
    for (const Case &c : {Case{"automatic scroll", ES_AUTOHSCROLL, true}, Case{"no scroll", 0, false}}) {
        win32::DialogTemplateBuilder d(0, 0, 120, 40);
        d.Style(WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME).Caption("Path").Font(10, "MS Sans Serif");
        d.EditText(1001, 5, 5, 80, 12, c.style);
        const std::vector<std::uint8_t> bytes = d.Bytes();
        win32::Desktop desktop;
        win32::automation::Session session(desktop);
        session.Start([&bytes] {
            return static_cast<int>(DialogBoxIndirectParamA(nullptr, bytes.data(), nullptr, EditPage, 0));
        });
        std::string error;
        win32::automation::ControlState edit;
        ASSERT_TRUE(session.ReadControl(1001, edit, error)) << c.name << ": " << error;
        EXPECT_EQ(edit.text, "C:\\Zoruvo") << c.name;
        ASSERT_TRUE(session.Type(1001, longPath, error)) << c.name << ": " << error;
        ASSERT_TRUE(session.ReadControl(1001, edit, error)) << c.name << ": " << error;
        if (c.whole) {
            EXPECT_EQ(edit.text, longPath) << c.name;
        } else {
            EXPECT_LT(edit.text.size(), longPath.size()) << c.name;
            EXPECT_EQ(longPath.rfind(edit.text, 0), 0u) << c.name << ": the start of the text is kept";
            EXPECT_FALSE(desktop.beeps().empty()) << c.name << ": refused characters beep";
        }
        // Backspace takes the last character.
        ASSERT_TRUE(session.Key(VK_BACK, error)) << c.name << ": " << error;
        win32::automation::ControlState after;
        ASSERT_TRUE(session.ReadControl(1001, after, error)) << c.name << ": " << error;
        EXPECT_EQ(after.text, edit.text.substr(0, edit.text.size() - 1)) << c.name;
    }
}

}  // namespace

namespace {

INT_PTR ManyVersions(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        for (int i = 1; i <= 12; ++i) {
            const std::string line = "v3." + std::to_string(i) + "   installed   into   C:\\Version" + std::to_string(i);
            SendDlgItemMessageA(dlg, 1000, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        return TRUE;
    }
    return FALSE;
}

// With more lines than fit, a vertical scroll bar shows; its arrows scroll
// by a line and keyboard choice keeps the chosen line in view.
TEST(Controls, ListBoxScrollBarWhenLinesDoNotFit)
{
    win32::DialogTemplateBuilder d(0, 0, 275, 163);
    d.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("Versions").Font(10, "MS Sans Serif");
    d.ListBox(1000, 33, 58, 216, 74, WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | WS_TABSTOP)
        .PushButton("OK", IDOK, 86, 142, 43, 16);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    win32::Desktop desktop({640, 480, win32::WindowsKind::Windows95, false});
    win32::automation::Session session(desktop);
    session.Start([&bytes] {
        return static_cast<int>(DialogBoxIndirectParamA(nullptr, bytes.data(), nullptr, ManyVersions, 0));
    });
    std::string error;
    win32::automation::ControlState list;
    ASSERT_TRUE(session.ReadControl(1000, list, error)) << error;
    HWND box = GetDlgItem(GetActiveWindow(), 1000);
    RECT client;
    GetClientRect(box, &client);
    POINT origin{0, 0};
    ClientToScreen(box, &origin);
    if (const char *folder = std::getenv("JEX_SCREENSHOT_DIR"); folder != nullptr && *folder != '\0') {
        EXPECT_TRUE(desktop.Screenshot(std::string(folder) + "/list.png", error)) << error;
    }
    // The up arrow's face, and the track below the thumb.
    EXPECT_EQ(desktop.screen().Pixel(origin.x + client.right - 3, origin.y + 3), RGB(192, 192, 192));
    EXPECT_EQ(SendMessageA(box, LB_GETTOPINDEX, 0, 0), 0);
    ASSERT_TRUE(session.Click(origin.x + client.right - 8, origin.y + client.bottom - 8, false, error)) << error;
    ASSERT_TRUE(session.WaitForInput(error)) << error;
    EXPECT_EQ(SendMessageA(box, LB_GETTOPINDEX, 0, 0), 1) << "the down arrow scrolls a line";
    ASSERT_TRUE(session.Select(1000, 0, error)) << error;
    ASSERT_TRUE(session.Key(VK_END, error)) << error;
    ASSERT_TRUE(session.ReadControl(1000, list, error)) << error;
    EXPECT_EQ(list.selected, 11);
    const int visible = static_cast<int>(client.bottom / 16);
    EXPECT_EQ(SendMessageA(box, LB_GETTOPINDEX, 0, 0), 12 - visible) << "the last line is in view";
}

}  // namespace
