// Dialogs from templates: the binary layout, controls placed by dialog
// units, and the keyboard rules of the dialog manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/automation/session.h"
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"
#include "tests/win32-windows/pages.h"

namespace {

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x400000);

TEST(DialogTemplate, BuiltBytesReadBack)
{
    const std::vector<std::uint8_t> bytes = WelcomeTemplate();
    win32::DialogTemplate t;
    std::string error;
    ASSERT_TRUE(win32::ParseDialogTemplate(bytes.data(), bytes.size(), t, error)) << error;
    EXPECT_EQ(t.caption, "JEX Vandrel Setup");
    EXPECT_EQ(t.pointSize, 10);
    EXPECT_EQ(t.faceName, "MS Sans Serif");
    EXPECT_EQ(t.cx, 196);
    ASSERT_EQ(t.items.size(), 5u);
    EXPECT_EQ(t.items[0].className, "BUTTON");
    EXPECT_EQ(t.items[0].style & 0xF, BS_DEFPUSHBUTTON);
    EXPECT_EQ(t.items[2].textOrdinal, 120);
    EXPECT_EQ(t.items[2].id, -1);
    EXPECT_EQ(t.items[4].text, "This program will install Vandrel onto your system.");
    // The first item record starts on a DWORD boundary after the header:
    // 18 bytes of fixed fields, menu and class words, caption, size and face.
    const std::size_t header = 18 + 2 + 2 + (17 + 1) * 2 + 2 + (13 + 1) * 2;
    EXPECT_EQ(bytes[(header + 3) & ~std::size_t{3}], BS_DEFPUSHBUTTON);
}

// Every cut of a valid template is refused with a reason, never read past its end.
TEST(DialogTemplate, TruncatedTemplatesAreRefused)
{
    const std::vector<std::uint8_t> bytes = OptionsTemplate();
    for (std::size_t size = 1; size + 1 < bytes.size(); ++size) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        win32::DialogTemplate t;
        std::string error;
        EXPECT_FALSE(win32::ParseDialogTemplate(cut.data(), cut.size(), t, error)) << "size " << size;
        EXPECT_NE(error.find("dialog template ends inside"), std::string::npos) << "size " << size;
    }
}

struct Placement {
    const char *name;
    int id;
    RECT pixels;  // in the dialog's client area
};

HWND gDialog = nullptr;
INT_PTR KeepOpen(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        gDialog = dlg;
    }
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

void ExpectPlacements(HWND dialog, const std::vector<Placement> &cases)
{
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    for (const Placement &c : cases) {
        HWND control = GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr) << c.name;
        RECT r;
        GetWindowRect(control, &r);
        EXPECT_EQ(r.left - origin.x, c.pixels.left) << c.name;
        EXPECT_EQ(r.top - origin.y, c.pixels.top) << c.name;
        EXPECT_EQ(r.right - origin.x, c.pixels.right) << c.name;
        EXPECT_EQ(r.bottom - origin.y, c.pixels.bottom) << c.name;
    }
}

// 10 point: 7 x 16 pixels per 4 x 8 units; 8 point: 6 x 13. MulDiv rounds halves up.
TEST(DialogTemplate, ControlsLandWhereDialogUnitsPutThem)
{
    win32::Desktop desktop;
    const std::vector<std::uint8_t> welcome = WelcomeTemplate();
    HWND page = CreateDialogIndirectParamA(kModule, welcome.data(), nullptr, KeepOpen, 0);
    ASSERT_NE(page, nullptr);
    RECT client;
    GetClientRect(page, &client);
    EXPECT_EQ(client.right, 343);   // 196 * 7 / 4
    EXPECT_EQ(client.bottom, 180);  // 90 * 16 / 8
    ExpectPlacements(page, {{"Continue", 1003, {82, 132, 157, 164}},
                            {"Exit", 105, {187, 132, 262, 164}},
                            {"status text", 1004, {26, 70, 322, 108}}});

    const std::vector<std::uint8_t> options = OptionsTemplate();
    HWND page106 = CreateDialogIndirectParamA(kModule, options.data(), nullptr, KeepOpen, 0);
    ASSERT_NE(page106, nullptr);
    ExpectPlacements(page106, {{"Continue", 1003, {42, 163, 128, 196}},
                               {"check box", 1005, {33, 36, 164, 52}},
                               {"edit", 1001, {210, 91, 356, 111}}});
    RECT dialogUnits{4, 8, 8, 16};
    MapDialogRect(page106, &dialogUnits);
    EXPECT_EQ(dialogUnits.left, 6);
    EXPECT_EQ(dialogUnits.bottom, 26);
    DestroyWindow(page);
    DestroyWindow(page106);
}

// Found by fuzzing: a template asking for a 65392-point font opens with the
// largest font the stand-in makes instead of exhausting memory.
TEST(DialogTemplate, RegressionHugeFontSize)
{
    win32::Desktop desktop;
    win32::DialogTemplateBuilder d(0, 0, 40, 20);
    d.Style(WS_POPUP | WS_VISIBLE).Font(65392, "MS Sans Serif").LText("Big", 1, 0, 0, 40, 20);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    HWND page = CreateDialogIndirectParamA(kModule, bytes.data(), nullptr, KeepOpen, 0);
    ASSERT_NE(page, nullptr);
    HDC dc = GetDC(page);
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(page, WM_GETFONT, 0, 0)));
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 128);
    ReleaseDC(page, dc);
    DestroyWindow(page);
}

TEST(DialogTemplate, ResourceDialogsAreFoundByModuleAndId)
{
    win32::Desktop desktop;
    win32::AddResource(kModule, RT_DIALOG, MAKEINTRESOURCE(100), WelcomeTemplate());
    HWND page = CreateDialogParamA(kModule, MAKEINTRESOURCE(100), nullptr, KeepOpen, 0);
    ASSERT_NE(page, nullptr);
    char text[64];
    EXPECT_EQ(GetDlgItemTextA(page, 1003, text, sizeof text), 9u);
    EXPECT_STREQ(text, "&Continue");
    EXPECT_EQ(CreateDialogParamA(kModule, MAKEINTRESOURCE(999), nullptr, KeepOpen, 0), nullptr);
    EXPECT_EQ(DialogBoxParamA(reinterpret_cast<HINSTANCE>(0x500000), MAKEINTRESOURCE(100), nullptr, KeepOpen, 0), -1);
    DestroyWindow(page);
    win32::RemoveResources(kModule);
}

// Keyboard rules, each case on a fresh options page run by the automation.
std::vector<std::string> gCommands;

INT_PTR LogCommands(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        return TRUE;
    }
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const int id = LOWORD(wParam);
        gCommands.push_back(std::to_string(id));
        if (id == 1003 || id == 105) {
            EndDialog(dlg, id);
        }
        return TRUE;
    }
    return FALSE;
}

void StartLoggedPage(win32::automation::Session &session, const std::vector<std::uint8_t> &page)
{
    gCommands.clear();
    session.Start([&page] {
        return static_cast<int>(DialogBoxIndirectParamA(kModule, page.data(), nullptr, LogCommands, 0));
    });
}

struct KeyCase {
    const char *name;
    std::vector<WPARAM> keys;
    std::vector<std::string> commands;
    int focusAfter;  // control id with the focus after the keys, 0 when the page ended
};

TEST(DialogKeyboard, EnterEscapeAndTab)
{
    const std::vector<KeyCase> cases = {
        {"Enter presses the default button", {VK_RETURN}, {"1003"}, 0},
        {"Escape sends IDCANCEL, which the page ignores", {VK_ESCAPE}, {"2"}, 1003},
        {"Tab moves to the next tab stop", {VK_TAB}, {}, 1000},
        {"Tab twice, then Enter presses the focused push button", {VK_TAB, VK_TAB, VK_RETURN}, {"105"}, 0},
        {"Space on a check box toggles it", {VK_TAB, VK_TAB, VK_TAB, VK_SPACE}, {"1005"}, 1005},
        {"Tab wraps around to the first stop", {VK_TAB, VK_TAB, VK_TAB, VK_TAB, VK_TAB}, {}, 1003},
    };
    const std::vector<std::uint8_t> options = OptionsTemplate();
    for (const KeyCase &c : cases) {
        win32::Desktop desktop;
        win32::automation::Session session(desktop);
        StartLoggedPage(session, options);
        std::string error;
        ASSERT_TRUE(session.WaitForInput(error)) << c.name << ": " << error;
        for (WPARAM key : c.keys) {
            ASSERT_TRUE(session.Key(key, error)) << c.name << ": " << error;
        }
        if (c.focusAfter == 0) {
            int code = 0;
            EXPECT_TRUE(session.WaitForEnd(code, error)) << c.name << ": " << error;
        } else {
            win32::automation::ControlState state;
            ASSERT_TRUE(session.ReadControl(c.focusAfter, state, error)) << c.name << ": " << error;
            EXPECT_TRUE(state.focused) << c.name;
        }
        EXPECT_EQ(gCommands, c.commands) << c.name;
    }
}

// Alt with the marked letter presses a button or toggles a check box; a
// letter alone does it too while the focus is not in an edit field.
TEST(DialogKeyboard, Mnemonics)
{
    struct Case {
        const char *name;
        char letter;
        std::vector<std::string> commands;
        bool ended;
    };
    const std::vector<std::uint8_t> options = OptionsTemplate();
    for (const Case &c : {Case{"Alt+B presses Back", 'b', {"1000"}, false}, Case{"Alt+E presses Exit", 'E', {"105"}, true},
                          Case{"Alt+Q marks nothing", 'q', {}, false}}) {
        win32::Desktop desktop;
        win32::automation::Session session(desktop);
        StartLoggedPage(session, options);
        std::string error;
        ASSERT_TRUE(session.Mnemonic(c.letter, error)) << c.name << ": " << error;
        if (c.ended) {
            int code = 0;
            EXPECT_TRUE(session.WaitForEnd(code, error)) << c.name << ": " << error;
        } else {
            EXPECT_TRUE(session.WaitForInput(error)) << c.name << ": " << error;
        }
        EXPECT_EQ(gCommands, c.commands) << c.name;
    }
}

}  // namespace
