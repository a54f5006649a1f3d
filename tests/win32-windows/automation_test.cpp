// The automation interface and the answer-script reader: what they report
// when the program shows something else, stays busy, or a script is wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/automation/answer_script.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/winuser.h"

namespace {

using win32::automation::ControlState;
using win32::automation::Session;

struct ScriptError {
    const char *name;
    const char *script;
    const char *error;
};

TEST(AnswerScript, ReaderNamesTheLineAndWhatToWrite)
{
    const ScriptError cases[] = {
        {"unknown word", "dialog 101\n  push 1003\n", "line 2: unknown statement \"push\""},
        {"action first", "press 1003\n", "line 1: an action needs a dialog or box before it"},
        {"open quote", "box \"overwrite\n", "line 1: a text has no closing quote"},
        {"bad answer", "box \"x\"\n  answer maybe\n", "line 2: write: answer ok|cancel|yes|no|retry|abort|ignore"},
        {"type without text", "dialog 101\n  type 1001 C:\\x\n", "line 2: write: type ID \"TEXT\""},
        {"dialog without id", "dialog\n", "line 1: write: dialog ID, box \"TEXT\" or box title \"TITLE\""},
        {"action after end", "end\n  press 1\n", "line 2: an action needs a dialog or box before it"},
        {"zero timeout", "timeout 0\n", "line 1: write: timeout SECONDS"},
        {"check state", "dialog 106\n  check 1005 yes\n", "line 2: write: check ID on|off"},
    };
    for (const ScriptError &c : cases) {
        win32::automation::AnswerScript script;
        std::string error;
        EXPECT_FALSE(win32::automation::ParseAnswerScript(c.script, script, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    win32::automation::AnswerScript script;
    std::string error;
    ASSERT_TRUE(win32::automation::ParseAnswerScript(
                    "timeout 3 # seconds\nwhenever box title \"Change Disks\"\n insert disk\n answer ok\n"
                    "dialog 101\n type 1001 \"C:\\My \\\"Files\\\"\"\n select 1000 2\nend\n",
                    script, error))
        << error;
    EXPECT_EQ(script.timeout, std::chrono::seconds(3));
    ASSERT_EQ(script.rules.size(), 1u);
    EXPECT_EQ(script.rules[0].actions.size(), 2u);
    ASSERT_EQ(script.steps.size(), 2u);
    EXPECT_EQ(script.steps[0].actions[0].text, "C:\\My \"Files\"");
    EXPECT_EQ(script.steps[0].actions[1].number, 2);

    // A folder named as the script is no (empty) script.
    EXPECT_FALSE(win32::automation::LoadAnswerScript(::testing::TempDir(), script, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

// A program that does not come back to its message loop fails the wait after
// the timeout, instead of hanging the test.
TEST(Session, BusyProgramTimesOut)
{
    win32::Desktop desktop;
    Session session(desktop, std::chrono::milliseconds(50));
    session.Start([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return 5;
    });
    std::string error;
    EXPECT_FALSE(session.WaitForDialog(101, error));
    EXPECT_EQ(error, "expected dialog 101, but the program is still busy after 50 ms");
    session.SetTimeout(std::chrono::seconds(5));
    int code = 0;
    EXPECT_TRUE(session.WaitForEnd(code, error)) << error;
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(session.WaitForMessageBox("", error));
    EXPECT_EQ(error, "expected message box with \"\", but the program has ended (exit code 5)");
}

INT_PTR ListPage(HWND dlg, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        for (const char *line : {"v3.10   installed   Mon   into   C:\\A", "v3.20   installed   Tue   into   C:\\B"}) {
            const LRESULT at = SendDlgItemMessageA(dlg, 1000, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
            SendDlgItemMessageA(dlg, 1000, LB_SETITEMDATA, static_cast<WPARAM>(at), at + 1);
        }
        EnableWindow(GetDlgItem(dlg, 2), FALSE);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
        const LRESULT line = SendDlgItemMessageA(dlg, 1000, LB_GETCURSEL, 0, 0);
        EndDialog(dlg, line == LB_ERR ? -1 : SendDlgItemMessageA(dlg, 1000, LB_GETITEMDATA, static_cast<WPARAM>(line), 0));
        return TRUE;
    }
    return FALSE;
}

TEST(Session, ReadsControlsChoosesLinesAndRefusesDisabledControls)
{
    win32::DialogTemplateBuilder d(0, 0, 275, 163);
    d.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("Versions").Font(10, "MS Sans Serif");
    d.PushButton("OK", IDOK, 86, 142, 43, 16)
        .PushButton("&Cancel", IDCANCEL, 146, 142, 43, 16)
        .ListBox(1000, 33, 58, 216, 74, WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | WS_TABSTOP);
    const std::vector<std::uint8_t> bytes = d.Bytes();
    win32::Desktop desktop;
    Session session(desktop);
    session.Start([&bytes] {
        return static_cast<int>(DialogBoxIndirectParamA(nullptr, bytes.data(), nullptr, ListPage, 0));
    });
    std::string error;
    ControlState list;
    ASSERT_TRUE(session.ReadControl(1000, list, error)) << error;
    EXPECT_EQ(list.className, "LISTBOX");
    ASSERT_EQ(list.lines.size(), 2u);
    EXPECT_EQ(list.lines[1], "v3.20   installed   Tue   into   C:\\B");
    EXPECT_EQ(list.selected, -1);
    EXPECT_FALSE(session.Press(IDCANCEL, error));
    EXPECT_EQ(error, "control 2 \"&Cancel\" in a dialog \"Versions\" is disabled");
    EXPECT_FALSE(session.Press(4711, error));
    EXPECT_EQ(error, "no control 4711 in a dialog \"Versions\"");
    EXPECT_FALSE(session.Select(1000, 2, error));
    ASSERT_TRUE(session.Select(1000, 1, error)) << error;
    ASSERT_TRUE(session.ReadControl(1000, list, error)) << error;
    EXPECT_EQ(list.selected, 1);
    EXPECT_TRUE(list.focused);
    ASSERT_TRUE(session.Press(IDOK, error)) << error;
    int code = 0;
    ASSERT_TRUE(session.WaitForEnd(code, error)) << error;
    EXPECT_EQ(code, 2);  // the item data of the second line
}

// Ending a session while the program still waits ends the program's loops.
TEST(Session, EndingTheSessionEndsAWaitingProgram)
{
    win32::Desktop desktop;
    int answer = -1;
    {
        Session session(desktop);
        session.Start([&answer] {
            answer = MessageBoxA(nullptr, "Waiting", "Box", MB_OK);
            return 0;
        });
        std::string error;
        ASSERT_TRUE(session.WaitForMessageBox("Waiting", error)) << error;
    }
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(desktop.stalled());
}

}  // namespace
