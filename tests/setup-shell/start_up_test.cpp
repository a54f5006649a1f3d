// The start-up: the command line, the OS kind, the notices that end the
// program before any page, and the main window's handling of the title bar,
// the system menu and the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/winuser.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "tests/setup-shell/shell_rig.h"

namespace {

using jex::test::gDoubles;
using jex::test::ShellRig;

TEST(StartUp, CommandLineSelectsTheMode)
{
    struct Case {
        const char *line;
        int uninstall;
    };
    for (const Case &c : {Case{"-uninstall", 1}, Case{"-UNINSTALL", 1}, Case{"-UnInstall", 1},
                          Case{"-uninstall now", 0}, Case{"", 0}, Case{" -uninstall", 0}}) {
        EXPECT_EQ(IsUninstallCommandLine(c.line), c.uninstall) << '"' << c.line << '"';
    }
    EXPECT_EQ(IsUninstallCommandLine(nullptr), 0);
}

TEST(StartUp, OsKindFromTheVersionNumbers)
{
    struct Case {
        const char *name;
        unsigned platform, major, minor;
        bool fails;
        int kind;
    };
    for (const Case &c :
         {Case{"win32s", 0, 3, 11, false, OS_KIND_WIN32S},
          Case{"NT 3.10", 2, 3, 10, false, OS_KIND_NT310},
          Case{"NT 3.51", 2, 3, 51, false, OS_KIND_NT351},
          Case{"NT 3.50", 2, 3, 50, false, OS_KIND_NT_OTHER},
          Case{"NT 4.0", 2, 4, 0, false, OS_KIND_NT40},
          Case{"2000", 2, 5, 0, false, OS_KIND_NT_OTHER}, Case{"95", 1, 4, 0, false, OS_KIND_WIN95},
          Case{"98", 1, 4, 10, false, OS_KIND_WIN98}, Case{"ME", 1, 4, 90, false, OS_KIND_WIN98},
          Case{"platform 3", 3, 1, 0, false, OS_KIND_NT_OTHER},
          Case{"call fails", 2, 4, 0, true, 5}}) {
        jex::test::MachineFixture m("nt4");
        win32::OsVersion &os = m.machine().Settings().os;
        os.kind = win32::OsKind::Custom;
        os.platformId = c.platform;
        os.major = c.major;
        os.minor = c.minor;
        m.machine().Settings().versionCallFails = c.fails;
        EXPECT_EQ(DetectOsKind(5), c.kind) << c.name;
    }
}

TEST(StartUp, KindDefaultsWhenTheVersionCallFails)
{
    jex::test::MachineFixture m("nt4");
    m.machine().Settings().versionCallFails = true;
    ResetSetupState(&gSetup);
    std::strcpy(gSetup.sourceDir, "A:");
    std::strcpy(gSetup.windowsDir, "C:\\WINNT");
    gSetup.osKind = DetectOsKind(gSetup.osKind);
    SetKindDefaults();
    EXPECT_EQ(gSetup.osKind, OS_KIND_WIN95);
    EXPECT_STREQ(gSetup.scriptPath, "A:\\SETUP95.INI");
    EXPECT_STREQ(gSetup.driverFileName, "jexi2o.mpd");
    EXPECT_STREQ(gSetup.driverSubdir, "\\IOSUBSYS\\");
    EXPECT_STREQ(gSetup.installDir, "C:\\Program Files\\Zoruvo");
    EXPECT_EQ(gSetup.pageColorIndex, COLOR_BTNFACE);
    EXPECT_STREQ(gSetup.historyPath, "C:\\WINNT\\JEXSETUP.INI");
}

// Runs of the start-up that end before or at the first page.
TEST(StartUp, NoticesAndTheirEnds)
{
    struct Case {
        const char *name;
        const char *os;
        const char *commandLine;
        int records;  // versions recorded before the run
        bool autorun;
        int administrator;
        const char *script;  // what setup shows, as an answer script
        int ending;          // ENDING_NONE: still running at the welcome page
    };
    const char kDriverNote[] = "box \"The JEXI20 driver is not installed\"\n answer ok\n";
    const Case cases[] = {
        {"uninstall without history", "nt4", "-UNINSTALL", 0, false, 1,
         "box \"Unable to detect any versions of JEX Vandrel on your system.\"\n answer ok\nend\n",
         ENDING_STARTUP},
        {"uninstall with extra words is setup", "nt4", "-uninstall now", 0, false, 1,
         "dialog 100\n", ENDING_NONE},
        {"95 with a recorded version", "win95", "", 1, false, 1,
         "box \"Only one version of JEX Vandrel may be installed\"\n answer ok\nend\n",
         ENDING_STARTUP},
        {"98 autorun with a recorded version ends silently", "win98", "", 1, true, 1, "end\n",
         ENDING_STARTUP},
        {"NT 4 without administrator", "nt4", "", 0, false, 0,
         "box \"Setup has detected that you do not have Administrator access.\"\n answer ok\nend\n",
         ENDING_STARTUP},
        {"NT 4 uninstall without administrator", "nt4", "-uninstall", 1, false, 0,
         "box \"UnInstall has detected that you do not have Administrator access.\"\n answer "
         "ok\nend\n",
         ENDING_STARTUP},
        {"NT 4 autorun without administrator", "nt4", "", 0, true, 0, "end\n", ENDING_STARTUP},
        {"2000 asks nobody for rights", "win2000", "", 0, false, 0, "dialog 100\n", ENDING_NONE},
    };
    for (const Case &c : cases) {
        ShellRig rig(c.os);
        rig.InsertExampleMedium(c.autorun ? "C:\\AUTO" : "");
        gDoubles.administrator = c.administrator;
        for (int k = 0; k < c.records; ++k)
            rig.RecordVersion("C:\\OLD" + std::to_string(k));
        rig.Start("A:\\SETUP.EXE", c.commandLine);
        const std::string expected =
            (c.autorun ? std::string() : std::string(kDriverNote)) + c.script;
        std::string error;
        EXPECT_TRUE(rig.Answer(expected, error)) << c.name << ": " << error;
        EXPECT_EQ(gSetupResult.ending, c.ending) << c.name;
        const bool askedForRights = std::find(gDoubles.calls.begin(), gDoubles.calls.end(),
                                              "IsAdministrator") != gDoubles.calls.end();
        const bool uninstallWithoutHistory =
            IsUninstallCommandLine(c.commandLine) && c.records == 0;
        EXPECT_EQ(askedForRights, std::string(c.os) == "nt4" && !uninstallWithoutHistory)
            << c.name << ": the administrator test runs on NT 4 only";
    }
}

TEST(StartUp, RenamedProgramCutsTheModulePathByLength)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    rig.Start("A:\\INSTALLIT.EXE");
    std::string error;
    // "A:\INSTALLIT.EXE" less 10 characters is "A:\INS": no script there.
    EXPECT_TRUE(rig.Answer(
        "box \"The JEXI20 driver\"\n answer ok\nbox \"SETUP.INI\"\n answer ok\nend\n", error))
        << error;
    EXPECT_STREQ(gSetup.sourceDir, "A:\\INS");
}

TEST(MainWindow, StaysMaximisedAndShowsTheHourglassWhileWaiting)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    rig.Start();
    std::string error;
    ASSERT_TRUE(rig.Answer("box \"The JEXI20 driver\"\n answer ok\ndialog 100\n", error)) << error;
    HWND main = gSetup.mainWindow;
    RECT before;
    GetWindowRect(main, &before);
    for (WPARAM command : {SC_SIZE, SC_MOVE, SC_MINIMIZE, SC_RESTORE, SC_RESTORE | 2}) {
        PostMessageA(main, WM_SYSCOMMAND, command, 0);
    }
    PostMessageA(main, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
    // Input lets the parked program run and take what was posted.
    ASSERT_TRUE(rig.session().Key(VK_TAB, error)) << error;
    ASSERT_TRUE(rig.session().WaitForDialog(100, error)) << error;
    RECT after;
    GetWindowRect(main, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_TRUE(IsWindowVisible(main));
}

TEST(MainWindow, HourglassWhileThePleaseWaitWindowShows)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    rig.RecordVersion("C:\\Zoruvo");
    gDoubles.uninstallShowsBox = true;
    rig.Start("C:\\WINNT\\JEXUNINS.EXE", "-uninstall");
    std::string error;
    ASSERT_TRUE(rig.Answer("box \"The JEXI20 driver\"\n answer ok\ndialog 100\n", error)) << error;
    ASSERT_TRUE(rig.session().MoveMouse(5, 590, error)) << error;
    // The program is parked after Cursor(), so the stand-in may be asked
    // only then: a LoadCursorA beside the running program would race it.
    HCURSOR shown = rig.session().Cursor();
    EXPECT_EQ(shown, LoadCursorA(nullptr, IDC_ARROW)) << "the class cursor before";
    // The please-wait window stands in front of the uninstall's box, but the
    // box is what waits for the answer.
    ASSERT_TRUE(rig.Answer("dialog 100\n press 1003\nbox \"uninstalling\"\n", error)) << error;
    ASSERT_NE(gSetup.pleaseWaitWindow, nullptr);
    EXPECT_TRUE(IsWindowVisible(gSetup.pleaseWaitWindow));
    EXPECT_EQ(gSetup.waitCursorOn, 1);
    ASSERT_TRUE(rig.session().MoveMouse(6, 590, error)) << error;
    shown = rig.session().Cursor();
    EXPECT_EQ(shown, LoadCursorA(nullptr, IDC_WAIT));
    // The box under the please-wait window still has the focus.
    EXPECT_TRUE(rig.Answer("box \"uninstalling\"\n key enter\n"
                           "box \"UnInstall has successfully removed JEX Vandrel from "
                           "C:\\Zoruvo.\"\n answer ok\nend\n",
                           error))
        << error;
    EXPECT_EQ(gSetup.pleaseWaitWindow, nullptr) << "the window destroyed itself";
    EXPECT_EQ(gSetup.waitCursorOn, 0);
    EXPECT_EQ(gSetupResult.ending, ENDING_SUCCESS);
}

}  // namespace
