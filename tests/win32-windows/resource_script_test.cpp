// Dialog templates written as resource scripts read into the same bytes the
// builder makes, and a script that is wrong names its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/resource_script.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"
#include "tests/win32-windows/pages.h"

namespace {

constexpr const char *kPages = R"(// Two pages of the installer.
100 DIALOG 10, 19, 196, 90
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "JEX Vandrel Setup"
FONT 10, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON   "&Continue",1003,47,66,43,16
    PUSHBUTTON      "&Exit",105,107,66,43,16
    ICON            120,-1,15,10,18,20
    LTEXT           "Welcome to the JEX Vandrel for Windows Setup program.",-1,40,10,135,17
    LTEXT           "This program will install Vandrel onto your system.",1004,15,35,169,19
END

106 DIALOG 0, 0, 259, 127
STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE
CAPTION "Say ""yes"""
FONT 8, "MS Sans Serif"
{
    CONTROL         "JEX Vandrel",1005,"Button",BS_AUTOCHECKBOX | WS_TABSTOP,22,22,87,10
    EDITTEXT        1001,46,90,161,12,ES_AUTOHSCROLL | NOT WS_BORDER
    LISTBOX         1000,33,58,216,74,LBS_NOINTEGRALHEIGHT | WS_VSCROLL | 0x00100000L
}
)";

TEST(ResourceScript, ReadsToTheBuildersBytes)
{
    std::vector<win32::ScriptDialog> dialogs;
    std::string error;
    ASSERT_TRUE(win32::ParseResourceScript(kPages, dialogs, error)) << error;
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].id, 100);
    EXPECT_EQ(dialogs[0].bytes, WelcomeTemplate());

    const win32::DialogTemplate &options = dialogs[1].dialog;
    EXPECT_EQ(options.caption, "Say \"yes\"");
    ASSERT_EQ(options.items.size(), 3u);
    EXPECT_EQ(options.items[0].className, "BUTTON");
    EXPECT_EQ(options.items[0].style, BS_AUTOCHECKBOX | WS_TABSTOP | WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(options.items[1].style, ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP | WS_CHILD | WS_VISIBLE);
    EXPECT_EQ(options.items[2].style,
              LBS_NOTIFY | WS_BORDER | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL | WS_CHILD | WS_VISIBLE);
}

TEST(ResourceScript, AddedDialogsOpenFromTheModule)
{
    win32::Desktop desktop;
    HINSTANCE const module = reinterpret_cast<HINSTANCE>(0x430000);
    std::string error;
    ASSERT_TRUE(win32::AddResourceScript(module, kPages, error)) << error;
    HWND page = CreateDialogParamA(module, MAKEINTRESOURCE(106), nullptr, nullptr, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(GetDlgItem(page, 1005), nullptr);
    DestroyWindow(page);
    win32::RemoveResources(module);
}

TEST(ResourceScript, MistakesNameTheirLine)
{
    struct Case {
        const char *name;
        const char *script;
        const char *error;
    };
    const Case cases[] = {
        {"no DIALOG", "100 MENU 1,2,3,4", "line 1: DIALOG is expected after the dialog's number"},
        {"unknown style", "1 DIALOG 0,0,10,10\nSTYLE WS_FANCY\nBEGIN\nEND", "line 2: unknown style WS_FANCY"},
        {"missing comma", "1 DIALOG 0,0,10,10\nBEGIN\n PUSHBUTTON \"OK\" 1,0,0,10,10\nEND",
         "line 3: a comma is expected"},
        {"open text", "1 DIALOG 0,0,10,10\nCAPTION \"Setup\nBEGIN\nEND", "line 2: a text has no closing quote"},
        {"no END", "1 DIALOG 0,0,10,10\nBEGIN\n LTEXT \"a\",1,0,0,5,5\n", "line 4: END is missing"},
        {"unknown control", "1 DIALOG 0,0,10,10\nBEGIN\n SLIDER 1,0,0,5,5\nEND",
         "line 3: unknown control statement SLIDER"},
        {"named dialog", "WELCOME DIALOG 0,0,10,10", "line 1: a number is expected"},
    };
    for (const Case &c : cases) {
        std::vector<win32::ScriptDialog> dialogs;
        std::string error;
        EXPECT_FALSE(win32::ParseResourceScript(c.script, dialogs, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// Found by fuzzing: a NUL inside a text would end it early in the template
// and shift every field after it.
TEST(ResourceScript, RegressionNulInsideAText)
{
    const std::string script = std::string("1 DIALOG 0,0,10,10\nBEGIN\n PUSHBUTTON \"&Co") + '\0' +
                               "ntinue\",1003,47,66,43,16\nEND\n";
    std::vector<win32::ScriptDialog> dialogs;
    std::string error;
    EXPECT_FALSE(win32::ParseResourceScript(script, dialogs, error));
    EXPECT_EQ(error, "line 3: a text holds a NUL character");
    // The builder writes a text up to its NUL, and the rest of the template still reads.
    win32::DialogTemplateBuilder d(0, 0, 10, 10);
    d.PushButton(std::string("&Co") + '\0' + "ntinue", 1003, 1, 2, 3, 4).LText("after", 7, 1, 2, 3, 4);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    win32::DialogTemplate back;
    ASSERT_TRUE(win32::ParseDialogTemplate(bytes.data(), bytes.size(), back, error)) << error;
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[0].text, "&Co");
    EXPECT_EQ(back.items[1].text, "after");
}

}  // namespace
