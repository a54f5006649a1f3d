// Message boxes: their buttons, the answers they give, their keyboard rules
// and their owner.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/automation/session.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/winuser.h"

namespace {

using win32::automation::Session;
using win32::automation::Shown;

struct BoxCase {
    const char *name;
    UINT type;
    bool byKey;     // answer with a key instead of a button
    WPARAM key;
    int button;     // button to press, or 0
    int expected;
};

TEST(MessageBox, AnswersFromButtonsAndKeys)
{
    const std::vector<BoxCase> cases = {
        {"OK button", MB_OK | MB_ICONINFORMATION, false, 0, IDOK, IDOK},
        {"Escape on an OK box answers OK", MB_OK, true, VK_ESCAPE, 0, IDOK},
        {"Cancel of OK/Cancel", MB_OKCANCEL | MB_ICONWARNING, false, 0, IDCANCEL, IDCANCEL},
        {"Escape on OK/Cancel", MB_OKCANCEL, true, VK_ESCAPE, 0, IDCANCEL},
        {"Enter takes the first button", MB_OKCANCEL, true, VK_RETURN, 0, IDOK},
        {"Yes of Yes/No", MB_YESNO | MB_ICONQUESTION, false, 0, IDYES, IDYES},
        {"No of Yes/No", MB_YESNO | MB_ICONQUESTION, false, 0, IDNO, IDNO},
        {"Enter with the second button as default", MB_YESNO | MB_DEFBUTTON2, true, VK_RETURN, 0, IDNO},
        {"Retry of Retry/Cancel", MB_RETRYCANCEL, false, 0, IDRETRY, IDRETRY},
    };
    for (const BoxCase &c : cases) {
        win32::Desktop desktop;
        Session session(desktop);
        session.Start([&c] { return MessageBoxA(nullptr, "Do you want to overwrite it?", "Setup", c.type); });
        std::string error;
        ASSERT_TRUE(session.WaitForMessageBox("overwrite it?", error)) << c.name << ": " << error;
        const bool acted = c.byKey ? session.Key(c.key, error) : session.Answer(c.button, error);
        ASSERT_TRUE(acted) << c.name << ": " << error;
        int answer = 0;
        ASSERT_TRUE(session.WaitForEnd(answer, error)) << c.name << ": " << error;
        EXPECT_EQ(answer, c.expected) << c.name;
    }
}

// Escape on Yes/No does nothing; a button the box lacks is an error naming it.
TEST(MessageBox, YesNoHasNoEscapeAndNoCancelButton)
{
    win32::Desktop desktop;
    Session session(desktop);
    session.Start([] { return MessageBoxA(nullptr, "Do you want\nto restart\tWindows 95 now?", "JEX Setup", MB_YESNO); });
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("Do you want to restart Windows 95 now?", error)) << error;
    ASSERT_TRUE(session.Key(VK_ESCAPE, error)) << error;
    Shown shown;
    ASSERT_TRUE(session.Current(shown, error)) << error;
    EXPECT_EQ(shown.kind, Shown::Kind::MessageBox);
    EXPECT_EQ(shown.title, "JEX Setup");
    EXPECT_FALSE(session.Answer(IDCANCEL, error));
    EXPECT_NE(error.find("has no button 2"), std::string::npos) << error;
    EXPECT_FALSE(session.WaitForDialog(101, error));
    EXPECT_EQ(error, "expected dialog 101, but message box \"JEX Setup\": \"Do you want\\nto restart\tWindows 95 "
                     "now?\" is shown");
    ASSERT_TRUE(session.Answer(IDNO, error)) << error;
    int answer = 0;
    ASSERT_TRUE(session.WaitForEnd(answer, error)) << error;
    EXPECT_EQ(answer, IDNO);
}

// An owned box disables its owner while it runs and enables it after.
TEST(MessageBox, OwnedBoxDisablesItsOwner)
{
    win32::Desktop desktop;
    Session session(desktop);
    HWND owner = nullptr;
    bool enabledAfter = false;
    session.Start([&owner, &enabledAfter] {
        owner = CreateWindowExA(0, "STATIC", "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
        const int answer = MessageBoxA(owner, "Out of disk space", "ERROR", MB_OK);
        enabledAfter = IsWindowEnabled(owner) != FALSE;
        return answer;
    });
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("Out of disk space", error)) << error;
    EXPECT_FALSE(IsWindowEnabled(owner));
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    int answer = 0;
    ASSERT_TRUE(session.WaitForEnd(answer, error)) << error;
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(enabledAfter);
}

}  // namespace
