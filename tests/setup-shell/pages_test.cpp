// Whole runs of setup through its pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/screen/framebuffer.h"
#include "platform/win32/user32/exit_windows.h"
#include "platform/win32/user32/resource_script.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"
#include "setup/shell/page_templates.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "tests/setup-shell/shell_rig.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace {

using jex::test::gDoubles;
using jex::test::ShellRig;

TEST(Pages, FreshInteractiveInstallOnNt4)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    rig.Start();
    std::string error;
    EXPECT_TRUE(rig.Answer(R"(
whenever box title "Change Disks"
    insert disk
    answer ok
box "The JEXI20 driver is not installed"
    answer ok
dialog 100
    press 1003
dialog 101
    expect 1001 "C:\Zoruvo"
    press 1003
box "The path C:\Zoruvo does not exist."
    answer ok
dialog 106
    press 1003
dialog 103
    expect 1008 "C:\Zoruvo"
    press 1003
box "Installation successful!"
    answer ok
box "Windows NT needs to be restarted"
    answer no
end
)",
                           error))
        << error;
    EXPECT_EQ(gSetupResult.ending, ENDING_SUCCESS);
    EXPECT_NE(rig.Get("C:\\Zoruvo\\ZORUVO.EXE"), "<missing>");
    const std::vector<std::string> tail(gDoubles.calls.end() - 3, gDoubles.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"CreateProgramGroup", "FinishNtInstall",
                                              "InstallServices C:\\Zoruvo"}));
}

}  // namespace

namespace {

// Every interactive run starts with the driver note; disk prompts are
// answered with the disk they ask for.
const std::string kStart = "whenever box title \"Change Disks\"\n insert disk\n answer ok\nbox "
                           "\"The JEXI20 driver\"\n answer ok\n";
const std::string kToDirectory = kStart + "dialog 100\n press 1003\n";
// From the options page to the end of a successful install.
const std::string kOptionsToEnd = "dialog 106\n press 1003\ndialog 103\n press 1003\nbox "
                                  "\"Installation successful!\"\n answer ok\n"
                                  "box \"needs to be restarted\"\n answer no\nend\n";

bool Called(const std::string &call)
{
    return std::find(gDoubles.calls.begin(), gDoubles.calls.end(), call) != gDoubles.calls.end();
}

TEST(DirectoryPage, TypedPathsAndWhereTheyLead)
{
    struct Case {
        const char *name;
        const char *typed;
        const char *then;  // what follows Continue, ending on the directory page
    };
    const Case cases[] = {
        {"invalid", "C:\\Mgr.1.2",
         "box \"The pathname you have entered is invalid.\"\n answer ok\n"
         "dialog 101\n expect 1001 \"C:\\Mgr.1.2\"\n"},
        {"relative from drive A:", "Mgr",
         "box \"The path A:\\Mgr does not exist.\"\n answer cancel\ndialog 101\n expect 1001 "
         "\"Mgr\"\n"},
        {"drive without space", "D:\\Mgr",
         "box \"There is not enough free space on drive D:\"\n answer ok\ndialog 101\n expect 1001 "
         "\"D:\\Mgr\"\n"},
        {"no such drive", "Q:\\Mgr",
         "box \"Setup cannot read the free space on drive Q:\"\n answer ok\ndialog 101\n expect "
         "1001 \"Q:\\Mgr\"\n"},
        {"creation declined", "C:\\New",
         "box \"The path C:\\New does not exist.\"\n answer cancel\n"
         "dialog 101\n expect 1001 \"C:\\New\"\n"},
    };
    for (const Case &c : cases) {
        ShellRig rig("nt4");
        rig.InsertExampleMedium();
        win32::DriveSettings d;
        d.letter = 'D';
        d.folder = "drives/D";
        d.sectorsPerCluster = 1;
        d.totalClusters = 4;
        rig.machine().Settings().drives.push_back(d);
        std::filesystem::create_directories(rig.folder() + "/m/drives/D");
        rig.Start();
        std::string error;
        const std::string script =
            kToDirectory + "dialog 101\n type 1001 \"" + c.typed + "\"\n press 1003\n" + c.then;
        EXPECT_TRUE(rig.Answer(script, error)) << c.name << ": " << error;
    }
}

TEST(DirectoryPage, ReplacingARecordedVersion)
{
    struct Case {
        const char *name;
        int uninstallResult;
        std::string after;  // after Continue on the confirmation page
        int ending;
    };
    const Case cases[] = {
        {"removed first", 1,
         "box \"Installation successful!\"\n answer ok\nbox \"needs to be restarted\"\n answer "
         "no\nend\n",
         ENDING_SUCCESS},
        {"files in use", 0,
         "box \"UnInstall cannot replace JEX Vandrel in C:\\Zoruvo because some of the Vandrel "
         "files in that "
         "directory are currently in use.\"\n answer ok\n"
         "box \"Setup has not changed your system in any way.\"\n answer ok\nend\n",
         ENDING_FAILURE},
    };
    for (const Case &c : cases) {
        ShellRig rig("nt4");
        rig.InsertExampleMedium();
        rig.RecordVersion("C:\\Zoruvo");
        gDoubles.uninstallResult = c.uninstallResult;
        rig.Start();
        std::string error;
        EXPECT_TRUE(rig.Answer(
            kToDirectory +
                "dialog 101\n press 1003\n"
                "box \"JEX Vandrel v2.31 is already installed in: C:\\Zoruvo Do you want to "
                "overwrite it?\"\n answer yes\n"
                "dialog 106\n press 1003\ndialog 103\n press 1003\n" +
                c.after,
            error))
            << c.name << ": " << error;
        EXPECT_TRUE(Called("UninstallVersion C:\\Zoruvo")) << c.name;
        EXPECT_EQ(gSetupResult.ending, c.ending) << c.name;
    }
}

TEST(DirectoryPage, DeclinedOverwriteStaysOnThePage)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    rig.RecordVersion("C:\\Zoruvo");
    rig.Start();
    std::string error;
    EXPECT_TRUE(rig.Answer(
        kToDirectory + "dialog 101\n press 1003\nbox \"Do you want to overwrite it?\"\n answer no\n"
                       "dialog 101\n expect 1001 \"C:\\Zoruvo\"\n",
        error))
        << error;
    EXPECT_EQ(gSetup.setupMode, SETUP_MODE_FRESH);
}

// The three ways Continue keeps the user on the page: the field is focused
// with all of its text selected. A rejected path and a declined overwrite
// show `installDir` (for the overwrite, completed below the setup
// program's directory); a cancelled "create it?" keeps the text as typed.
TEST(DirectoryPage, StayingOnThePageFocusesAndSelectsTheField)
{
    // 115 characters: a 12-character file name below it makes a path of 128.
    const std::string tooLong = "C:\\" + std::string(112, 'x');
    struct Case {
        const char *name;
        const char *recorded;  // a version recorded there; null for none
        const char *typed;
        const char *box;  // part of the box that Continue shows
        const char *answer;
        const char *shown;  // control 1001 afterwards
    };
    const Case cases[] = {
        {"rejected path", nullptr, "Mgr.1.2", "The pathname you have entered is invalid.", "ok",
         "Mgr.1.2"},
        {"path too long for its files", nullptr, tooLong.c_str(), "The pathname you have entered is invalid.",
         "ok", tooLong.c_str()},
        {"declined overwrite", "A:\\Zoruvo", "Zoruvo", "Do you want to overwrite it?", "no",
         "A:\\Zoruvo"},
        {"creation cancelled", nullptr, "Mgr", "The path A:\\Mgr does not exist.", "cancel", "Mgr"},
    };
    for (const Case &c : cases) {
        ShellRig rig("nt4");
        rig.InsertExampleMedium();
        if (c.recorded != nullptr)
            rig.RecordVersion(c.recorded);
        rig.Start();
        std::string error;
        ASSERT_TRUE(rig.Answer(kToDirectory + "dialog 101\n type 1001 \"" + c.typed +
                                   "\"\n press 1003\nbox \"" + c.box + "\"\n answer " + c.answer +
                                   "\ndialog 101\n",
                               error))
            << c.name << ": " << error;
        win32::automation::ControlState field;
        ASSERT_TRUE(rig.session().ReadControl(1001, field, error)) << c.name << ": " << error;
        EXPECT_EQ(field.text, c.shown) << c.name;
        EXPECT_TRUE(field.focused) << c.name;
        win32::automation::Shown page;
        ASSERT_TRUE(rig.session().Current(page, error)) << c.name << ": " << error;
        DWORD start = 0xdeadbeef;
        DWORD end = 0xdeadbeef;
        SendMessageA(GetDlgItem(page.window, 1001), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u) << c.name;
        EXPECT_EQ(end, std::string(c.shown).size()) << c.name;
        EXPECT_EQ(gSetup.setupMode, SETUP_MODE_FRESH) << c.name;
    }
}

TEST(VersionListPage, SetupModeHistoryAndEmptyHistory)
{
    {
        ShellRig rig("nt4");
        rig.InsertExampleMedium();
        rig.RecordVersion("C:\\Old");
        rig.Start();
        std::string error;
        ASSERT_TRUE(rig.Answer(kToDirectory + "dialog 101\n press 102\ndialog 102\n", error))
            << error;
        win32::automation::ControlState list;
        ASSERT_TRUE(rig.session().ReadControl(1000, list, error)) << error;
        EXPECT_EQ(list.lines,
                  std::vector<std::string>{"v2.31   installed   MON 04/10/00   into   C:\\Old"});
        // A line picked here skips the directory page's checks.
        EXPECT_TRUE(rig.Answer("dialog 102\n select 1000 0\n press 1\ndialog 106\n press 1003\n"
                               "dialog 103\n expect 1008 \"C:\\Old\"\n",
                               error))
            << error;
        EXPECT_EQ(gSetup.setupMode, SETUP_MODE_REPLACE);
    }
    {
        ShellRig rig("nt4");
        rig.InsertExampleMedium();
        rig.Start();
        std::string error;
        ASSERT_TRUE(rig.Answer(
            kToDirectory + "dialog 101\n press 102\ndialog 102\n expect 1001 \"\"\n", error))
            << error;
        win32::automation::ControlState list;
        ASSERT_TRUE(rig.session().ReadControl(1000, list, error)) << error;
        EXPECT_EQ(list.lines, std::vector<std::string>{"None"});
        EXPECT_FALSE(list.enabled);
        EXPECT_TRUE(rig.Answer(
            "dialog 102\n press 1\ndialog 101\n press 102\ndialog 102\n press 2\ndialog 101\n",
            error))
            << error;
    }
}

TEST(VersionListPage, UninstallSkipsARecordWithoutVersion)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    for (const char *dir : {"C:\\A", "C:\\B", "C:\\C"})
        rig.RecordVersion(dir);
    rig.Start("C:\\WINNT\\JEXUNINS.EXE", "-uninstall");
    std::string error;
    ASSERT_TRUE(rig.Answer(kStart + "dialog 100\n", error)) << error;
    // The start-up has verified the history; the record loses its Version now.
    WritePrivateProfileStringA("C:\\B", "Version", nullptr, gSetup.historyPath);
    ASSERT_TRUE(rig.Answer("dialog 100\n press 1003\ndialog 102\n", error)) << error;
    win32::automation::ControlState list;
    ASSERT_TRUE(rig.session().ReadControl(1000, list, error)) << error;
    ASSERT_EQ(list.lines.size(), 2u);
    EXPECT_NE(list.lines[1].find("C:\\C"), std::string::npos) << list.lines[1];
    EXPECT_TRUE(rig.Answer(
        "dialog 102\n press 1\nbox \"You must select a version to uninstall\"\n answer ok\n"
        "dialog 102\n select 1000 1\n press 1\n"
        "box \"UnInstall has successfully removed JEX Vandrel from C:\\C.\"\n answer ok\nend\n",
        error))
        << error;
    EXPECT_TRUE(Called("UninstallVersion C:\\C"));
    EXPECT_EQ(gSetupResult.ending, ENDING_SUCCESS);
}

TEST(OptionsPage, ExitThenBackDropsTheChangesAndOpensTheConfirmation)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    rig.Start();
    std::string error;
    EXPECT_TRUE(rig.Answer(kToDirectory +
                               "dialog 101\n press 1003\nbox \"does not exist\"\n answer ok\n"
                               "dialog 106\n check 1009 on\n check 1010 off\n press 105\n"
                               "dialog 105\n press 1000\ndialog 103\n",
                           error))
        << error;
    EXPECT_EQ(gSetup.installCommServer, 0);
    EXPECT_EQ(gSetup.enableBroadcastService, 1);
}

TEST(ExitConfirmation, EscapeEndsSetup)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium();
    rig.Start();
    std::string error;
    EXPECT_TRUE(rig.Answer(
        kStart + "dialog 100\n key escape\n press 105\ndialog 105\n key escape\n"
                 "box \"The selected components have not been properly installed.\"\n answer ok\n"
                 "end\n",
        error))
        << error;
    EXPECT_EQ(gSetupResult.ending, ENDING_CANCELLED);
}

TEST(Autorun, CopiesAtOnceAndAsksOnlyForTheRestart)
{
    ShellRig rig("win2000");
    rig.InsertExampleMedium("C:\\AUTO");
    rig.Start();
    std::string error;
    EXPECT_TRUE(rig.Answer("whenever box title \"Change Disks\"\n insert disk\n answer ok\n"
                           "box \"Windows 2000 needs to be restarted\"\n answer no\nend\n",
                           error))
        << error;
    EXPECT_EQ(gSetupResult.ending, ENDING_SUCCESS);
    EXPECT_NE(rig.Get("C:\\AUTO\\ZORUVO.EXE"), "<missing>");
    EXPECT_FALSE(Called("MoveLoggerFiles C:\\AUTO")) << "only this install is recorded";
}

// A page covered and uncovered while copying (here by a disk prompt that
// comes back, after the page was invalidated as a window over it would
// leave it) gets the files copied so far back in its bar, not only the frame.
TEST(CopyPage, RepaintKeepsTheFilledPartOfTheBar)
{
    ShellRig rig("nt4");
    rig.InsertExampleMedium("C:\\AUTO");
    rig.Start();
    std::string error;
    win32::automation::Session &session = rig.session();
    // Disk 2 holds the first listed files; the prompt for disk 3 comes
    // with part of the bar filled.
    ASSERT_TRUE(session.WaitForMessageBox("Please insert JEX Vandrel Disk #2", error)) << error;
    ASSERT_TRUE(session.InsertDisk(2, error)) << error;
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    ASSERT_TRUE(session.WaitForMessageBox("Please insert JEX Vandrel Disk #3", error)) << error;
    win32::automation::Shown box;
    ASSERT_TRUE(session.Current(box, error)) << error;
    HWND page = GetParent(box.window);
    ASSERT_NE(page, nullptr);
    const int filled = gSetup.progressFilled;
    ASSERT_GT(filled, 2) << "disk 2's files are in the bar";
    const int *r = gSetup.progressRect;
    const int y = (r[1] + r[3]) / 2;
    auto pixel = [&](int column) {
        POINT p = {r[0] + 1 + column, y};
        ClientToScreen(page, &p);
        return rig.desktop().screen().Pixel(p.x, p.y);
    };
    const COLORREF blue = RGB(0, 0, 255);
    const COLORREF white = GetSysColor(COLOR_WINDOW);
    struct Probe {
        const char *name;
        int column;
        COLORREF colour;
    };
    const Probe probes[] = {{"first column", 0, blue},
                            {"last filled column", filled - 1, blue},
                            {"first empty column", filled, white}};
    for (const Probe &p : probes)
        EXPECT_EQ(pixel(p.column), p.colour) << "before covering: " << p.name;
    // Covered and uncovered: the whole page needs painting, background first.
    ASSERT_TRUE(InvalidateRect(page, nullptr, TRUE));
    // The disk is still missing: the prompt comes back and, in its loop, the
    // page repaints.
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    ASSERT_TRUE(session.WaitForMessageBox("Please insert JEX Vandrel Disk #3", error)) << error;
    EXPECT_EQ(gSetup.progressFilled, filled);
    for (const Probe &p : probes)
        EXPECT_EQ(pixel(p.column), p.colour) << "after the repaint: " << p.name;
    ASSERT_TRUE(session.Answer(IDCANCEL, error)) << error;
    int code = 0;
    EXPECT_TRUE(session.WaitForEnd(code, error)) << error;
}

}  // namespace

namespace {

TEST(Sequencer, StepsAfterCopying)
{
    struct Case {
        const char *name;
        const char *os;
        int programGroup;
        int finishNtInstall;
        bool olderInstall;  // another directory recorded before
        int ending;
        int failedStep;
        const char *restartWord;
        const char *copyNotice;  // a notice of the copy work, or null
    };
    const Case cases[] = {
        {"NT 4 after an older install", "nt4", 1, 1, true, ENDING_SUCCESS, 0, "NT", nullptr},
        {"program group fails", "nt4", 0, 1, false, ENDING_FAILURE, STEP_PROGRAM_GROUP, nullptr,
         nullptr},
        {"NT work fails", "win2000", 1, 0, false, ENDING_FAILURE, STEP_SYSTEM_WORK, nullptr,
         nullptr},
        // The medium's driver is offered and installed, so no driver notice.
        {"98 has no NT work", "win98", 1, 0, false, ENDING_SUCCESS, 0, "98", nullptr},
    };
    for (const Case &c : cases) {
        ShellRig rig(c.os);
        rig.InsertExampleMedium();
        if (c.olderInstall)
            rig.RecordVersion("C:\\Old");
        gDoubles.programGroup = c.programGroup;
        gDoubles.finishNtInstall = c.finishNtInstall;
        rig.Start();
        const std::string notice = c.copyNotice != nullptr
                                       ? "box \"" + std::string(c.copyNotice) + "\"\n answer ok\n"
                                       : std::string();
        const std::string end =
            notice +
            (c.restartWord != nullptr
                 ? "box \"Installation successful!\"\n answer ok\nbox \"Windows " +
                       std::string(c.restartWord) + " needs to be restarted\"\n answer no\nend\n"
                 : "box \"The selected components have not been properly installed.\"\n answer "
                   "ok\nend\n");
        std::string error;
        EXPECT_TRUE(rig.Answer(kToDirectory +
                                   "dialog 101\n press 1003\nbox \"does not exist\"\n answer ok\n"
                                   "dialog 106\n press 1003\ndialog 103\n press 1003\n" +
                                   end,
                               error))
            << c.name << ": " << error;
        EXPECT_EQ(gSetupResult.ending, c.ending) << c.name;
        EXPECT_EQ(gSetupResult.failedStep, c.failedStep) << c.name;
        EXPECT_EQ(Called("MoveLoggerFiles C:\\Old"), c.olderInstall) << c.name;
        const bool nt = std::string(c.os) != "win98";
        EXPECT_EQ(Called("FinishNtInstall"), nt && c.programGroup) << c.name;
        EXPECT_EQ(Called("InstallServices C:\\Zoruvo"), nt && c.programGroup && c.finishNtInstall)
            << c.name;
    }
}

TEST(StartUpMend, FailingDdeClientIsToldAndEndsCleanly)
{
    // Without a machine the DDE client library cannot start.
    gDoubles = jex::test::ShellDoubles{};
    win32::Desktop desktop({800, 600, win32::WindowsKind::WindowsNT4, false});
    std::string error;
    ASSERT_TRUE(win32::AddResourceScript(jex::test::SetupInstance(), PageTemplateScript(), error))
        << error;
    win32::automation::Session session(desktop);
    session.Start([] {
        char line[] = "";
        return WinMain(jex::test::SetupInstance(), nullptr, line, 1);
    });
    win32::automation::AnswerScript script;
    ASSERT_TRUE(win32::automation::ParseAnswerScript(
        "box \"Setup could not start its DDE client\"\n answer ok\nend\n", script, error))
        << error;
    EXPECT_TRUE(win32::automation::RunAnswerScript(session, script, error)) << error;
    EXPECT_EQ(gSetupResult.ending, ENDING_STARTUP);
    EXPECT_EQ(gSetup.mainWindow, nullptr);
    win32::RemoveResources(jex::test::SetupInstance());
}

}  // namespace

namespace {

TEST(OptionsPage, BoxesByKindAndTheCommunicationsServerNotice)
{
    struct Case {
        const char *name;
        const char *os;
        bool removeMpd;      // the medium lacks jexi2o.mpd
        bool driverBox;      // 1007 enabled
        bool broadcastBox;   // 1010 enabled
        const char *notice;  // after Continue with 1009 on; null: none
    };
    const Case cases[] = {
        {"NT 4", "nt4", false, true, true, "remote access to the Communications Server"},
        {"2000 says nothing", "win2000", false, true, true, nullptr},
        // Without the plain jexi2o.mpd beside setup.exe there is nothing to
        // compare with, so the driver option is off.
        {"98 without jexi2o.mpd", "win98", true, false, false,
         "The Communications Server for Windows 95/98"},
        {"95 without jexi2o.mpd", "win95", true, false, false,
         "The Communications Server for Windows 95/98"},
    };
    for (const Case &c : cases) {
        ShellRig rig(c.os);
        rig.InsertExampleMedium();
        if (c.removeMpd) {
            for (const auto &entry : std::filesystem::directory_iterator(rig.medium + "/disk1")) {
                std::string lower = entry.path().filename().string();
                for (char &ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (lower == "jexi2o.mpd")
                    std::filesystem::remove(entry.path());
            }
        }
        rig.Start();
        std::string error;
        ASSERT_TRUE(rig.Answer(
            kToDirectory +
                "dialog 101\n press 1003\nbox \"does not exist\"\n answer ok\ndialog 106\n",
            error))
            << c.name << ": " << error;
        win32::automation::ControlState state;
        const struct {
            int id;
            bool enabled;
        } boxes[] = {{1005, false}, {1007, c.driverBox}, {1010, c.broadcastBox}, {1009, true}};
        for (const auto &b : boxes) {
            ASSERT_TRUE(rig.session().ReadControl(b.id, state, error)) << error;
            EXPECT_EQ(state.enabled, b.enabled) << c.name << ": " << b.id;
            if (!b.enabled && b.id != 1005) {
                EXPECT_EQ(state.check, BST_UNCHECKED) << c.name << ": " << b.id;
            }
        }
        // Pages stand on the kind's page colour.
        ASSERT_TRUE(rig.session().ReadControl(1003, state, error)) << error;
        const int colour = std::string(c.os).rfind("win9", 0) == 0 ? COLOR_BTNFACE : COLOR_WINDOW;
        const std::string shot = rig.folder() + "/options.png";
        ASSERT_TRUE(rig.session().Screenshot(shot, error)) << error;
        std::vector<COLORREF> pixels;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(win32::screen::ReadPng(shot, pixels, width, height, error)) << error;
        EXPECT_EQ(pixels[(state.rect.top - 3) * width + state.rect.left - 3], GetSysColor(colour))
            << c.name;
        const std::string notice = c.notice != nullptr
                                       ? "box \"" + std::string(c.notice) + "\"\n answer ok\n"
                                       : std::string();
        EXPECT_TRUE(rig.Answer(
            "dialog 106\n check 1009 on\n press 1003\n" + notice + "dialog 103\n", error))
            << c.name << ": " << error;
        EXPECT_EQ(gSetup.installCommServer, 1) << c.name;
    }
}

}  // namespace

namespace {

TEST(RestartPrompt, YesByKind)
{
    struct Case {
        const char *name;
        const char *os;
        int privilege;
        const char *after;  // after Yes
        int ending;
    };
    const Case cases[] = {
        {"95 restarts", "win95", 1, "", ENDING_RESTART},
        {"NT without the privilege", "nt4", 0,
         "box \"Could not get security privileges to do a Shutdown.\"\n answer ok\nend\n",
         ENDING_SUCCESS},
        // The recorder grants the privilege without enabling it in the token:
        // the restart itself fails, and setup says so.
        {"NT restart refused", "win2000", 1,
         "box \"Windows 2000 could not be restarted.\"\n answer ok\nend\n", ENDING_SUCCESS},
    };
    for (const Case &c : cases) {
        ShellRig rig(c.os);
        rig.InsertExampleMedium();
        gDoubles.shutdownPrivilege = c.privilege;
        rig.Start();
        // The medium's driver is installed on every kind, so no driver notice.
        const std::string notice;
        std::string error;
        EXPECT_TRUE(rig.Answer(kToDirectory +
                                   "dialog 101\n press 1003\nbox \"does not exist\"\n answer ok\n"
                                   "dialog 106\n press 1003\ndialog 103\n press 1003\n" +
                                   notice +
                                   "box \"Installation successful!\"\n answer ok\n"
                                   "box \"needs to be restarted\"\n answer yes\n" +
                                   c.after,
                               error))
            << c.name << ": " << error;
        rig.session().WaitForInput(error);  // settled: waiting for Windows to end it, or ended
        EXPECT_EQ(gSetupResult.ending, c.ending) << c.name;
        EXPECT_EQ(win32::ExitWindowsRequest(rig.machine()) != -1, c.ending == ENDING_RESTART)
            << c.name;
    }
}

}  // namespace
