// The uninstaller copy setup leaves as JEXUNINS.EXE, started with
// "-uninstall":
//
//   scenario                                 95  98  NT4 2000
//   uninstall of the only version             x   x   x   x
//   uninstall of one of two versions                  x   x
//   the same while its management program runs        x   x
//   uninstall while the management program runs  x   x   x   x
//
// (95 and 98 hold one version at a time.)
#include <gtest/gtest.h>

#include "platform/win32/machine/system_state.h"
#include "tests/setup-scenarios/expected_state.h"
#include "tests/setup-scenarios/scenario_rig.h"
#include "tests/setup-scenarios/scenario_steps.h"
#include "tools/jex/setup_runner.h"

namespace jex::test {
namespace {

class Uninstall : public testing::TestWithParam<const char *> {};

// Everything the install brought goes again, except what Windows keeps
// using: the driver with its keys and INF, the runtime libraries and the
// uninstaller itself. On NT the history file goes too; on 95/98 it stays
// without records.
TEST_P(Uninstall, TheOnlyVersion)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "uninstall-one");
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    const Snapshot fresh = rig.Take();
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no")).status,
              SETUP_EXIT_SUCCESS);
    const RunOutcome o = rig.RunSetup("uninstall",
                                      "dialog 100\n"
                                      "    press 1003\n"
                                      "box \"UnInstall has successfully removed JEX Vandrel from " +
                                          k.defaultDir +
                                          ".\"\n"
                                          "    answer ok\n"
                                          "end\n",
                                      true);
    EXPECT_EQ(o.status, SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "uninstall: success");

    // Measured from the machine before the install.
    Expected e;
    InstallSpec s;
    s.dir = k.defaultDir;
    s.infOnDisk = true;
    win32::ReadHostFile(rig.mediumFolder() + "/disk1/OEMSETUP.INF", s.infBytes);
    RuntimeFiles(e, k, m);
    DriverRegistration(e, k, m, s);
    e.File(k.win + "\\jexunins.exe", MediumBytes(m, "setup.exe"));
    if (!k.nt)
        e.File(k.win + "\\JEXSETUP.INI", "[Main]\r\nTimesInstalled=0\r\n");
    // The install's events, then the uninstall's.
    Expected install;
    test::FreshInstall(install, k, m, s, false);
    e.Events(install);
    if (k.nt) {
        BroadcastServiceDeleted(e);
        e.Event("progman  [DeleteGroup(JEX Vandrel)]");
    } else {
        GroupRemoved9x(e, {"JEX Vandrel v2.31", "UnInstall", "ReadMe"});
    }
    EXPECT_EQ(e.Check(fresh, rig.Take()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Uninstall, testing::ValuesIn(kAllKinds), KindName);

// ZORUVO.EXE runs while its version is uninstalled: the uninstaller warns,
// tries once more, leaves that one file (and so its directory) and removes
// everything else, the history record included, and says that files are
// in use.
TEST_P(Uninstall, WhileTheManagementProgramRuns)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "uninstall-in-use");
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no")).status,
              SETUP_EXIT_SUCCESS);
    const std::string program = StartManagementProgram(rig, k.defaultDir);
    const Snapshot before = rig.Take();
    const RunOutcome o =
        rig.RunSetup("uninstall",
                     "dialog 100\n"
                     "    press 1003\n"
                     "box \"Warning: cannot remove file:" +
                         program +
                         ".\"\n"
                         "    answer ok\n"
                         "box \"UnInstall cannot remove JEX Vandrel from " +
                         k.defaultDir +
                         " because some of the Vandrel files in that directory are "
                         "currently in use.\"\n"
                         "    answer ok\n"
                         "end\n",
                     true);
    EXPECT_EQ(o.status, SETUP_EXIT_FAILED) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "uninstall: failed");

    Expected e;
    VersionFilesGoneButTheProgram(e, m, k, k.defaultDir);
    if (k.nt) {
        e.Gone(k.defaultDir + "\\JEX_NT.INI");
        e.Gone(k.win + "\\JEXSETUP.INI");
        e.Gone("HKLM\\SYSTEM\\CurrentControlSet\\Services\\JEXSRV");
        BroadcastServiceDeleted(e);
        e.Event("progman  [DeleteGroup(JEX Vandrel)]");
    } else {
        e.File(k.win + "\\JEXSETUP.INI", "[Main]\r\nTimesInstalled=0\r\n");
        GroupRemoved9x(e, {"JEX Vandrel v2.31", "UnInstall", "ReadMe"});
    }
    e.Gone("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zoruvo.exe");
    e.Gone("group JEX Vandrel");
    for (int item = 1; item <= 3; ++item)
        e.Gone("group JEX Vandrel : item " + std::to_string(item));
    EXPECT_EQ(e.Check(before, rig.Take()), "");
}

// On the kind, with or without the first version's ZORUVO.EXE running.
class UninstallOfSeveral : public testing::TestWithParam<std::tuple<const char *, bool>> {};

// Two versions, in C:\Zoruvo and C:\Second; the first is chosen from the
// version list. Its files, record and group items go; the other version,
// its group items, its services and the shared keys stay. When its
// ZORUVO.EXE runs, that file (with its directory) stays, and the
// uninstaller says files are in use without claiming that nothing changed.
TEST_P(UninstallOfSeveral, OneOfTwoFromTheVersionList)
{
    const Kind k = KindOf(std::get<0>(GetParam()));
    const bool programRuns = std::get<1>(GetParam());
    ScenarioRig rig(k.name, programRuns ? "uninstall-several-in-use" : "uninstall-several");
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    ASSERT_EQ(rig.RunSetup("install-first", InteractiveInstall(k, k.defaultDir, "no")).status,
              SETUP_EXIT_SUCCESS);
    const Snapshot first = rig.Take();
    ASSERT_EQ(
        rig.RunSetup("install-second", InteractiveInstall(k, "C:\\Second", "no", false)).status,
        SETUP_EXIT_SUCCESS);
    const Snapshot before = rig.Take();
    {
        // The second version: its files and record beside the first; App
        // Paths points at it; the group gets a second program item while
        // UnInstall and ReadMe are replaced in their places; the
        // registered driver and JEXSRV stay as they were.
        Expected second;
        StagedRuntimeFiles(second, k, m);
        ProgramFiles(second, k, m, "C:\\Second");
        AppPaths(second, "C:\\Second");
        second.File(k.win + "\\JEXSETUP.INI", HistoryFile(k, m, {k.defaultDir, "C:\\Second"}));
        GroupItems(second, k, "C:\\Second", 1, false);
        const std::string item = "group JEX Vandrel : item ";
        second.Set(
            item + "1",
            "JEX Vandrel v2.31 | C:\\Zoruvo\\ZORUVO.EXE | C:\\Zoruvo | C:\\Zoruvo\\ZORUVO.EXE,0");
        second.Set(item + "2", "UnInstall | " + k.win + "\\JEXUNINS.EXE -uninstall | " + k.win +
                                   " | " + k.win + "\\JEXUNINS.EXE,1");
        second.Set(item + "3", "ReadMe | " + k.win + "\\NOTEPAD.EXE C:\\Second\\readme.txt | " +
                                   k.win + " | " + k.win + "\\NOTEPAD.EXE,0");
        second.Set(
            item + "4",
            "JEX Vandrel v2.31 | C:\\Second\\ZORUVO.EXE | C:\\Second | C:\\Second\\ZORUVO.EXE,0");
        EXPECT_EQ(second.Check(first, before), "") << "the second install";
    }
    std::string answers = "dialog 100\n"
                          "    press 1003\n"
                          "dialog 102\n"
                          "    select 1000 0\n"
                          "    press 1\n";
    Expected e;
    if (programRuns) {
        StartManagementProgram(rig, "C:\\Zoruvo");
        answers += "box \"Warning: cannot remove file:C:\\Zoruvo\\ZORUVO.EXE.\"\n"
                   "    answer ok\n"
                   "box \"UnInstall cannot remove JEX Vandrel from C:\\Zoruvo because some of\"\n"
                   "    answer ok\n";
        VersionFilesGoneButTheProgram(e, m, k, k.defaultDir);
        e.Gone(k.defaultDir + "\\JEX_NT.INI");
    } else {
        answers += "box \"UnInstall has successfully removed JEX Vandrel from C:\\Zoruvo.\"\n"
                   "    answer ok\n";
        e.Gone("C:\\Zoruvo\\");
    }
    const Snapshot ready = rig.Take();
    const RunOutcome o = rig.RunSetup("uninstall", answers + "end\n", true);
    EXPECT_EQ(o.status, programRuns ? SETUP_EXIT_FAILED : SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_EQ(o.lastLine, programRuns ? "uninstall: failed" : "uninstall: success");
    e.File(k.win + "\\JEXSETUP.INI", HistoryFile(k, m, {"C:\\Second"}));
    // Every uninstall outside a replace deletes the services and the App
    // Paths key, whatever versions remain.
    e.Gone("HKLM\\SYSTEM\\CurrentControlSet\\Services\\JEXSRV");
    e.Gone("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zoruvo.exe");
    BroadcastServiceDeleted(e);
    // The group is read, emptied, and refilled from its last item to its
    // first with the items of other directories; the ReadMe item comes back
    // only for a READ.ME in the directory recorded last, and C:\Second has
    // README.TXT.
    e.Event("progman  request JEX Vandrel");
    e.Event("progman  [ShowGroup(JEX Vandrel, 2)]");
    e.Event("progman  [ShowGroup(JEX Vandrel, 1)]");
    for (const char *name : {"JEX Vandrel v2.31", "UnInstall", "ReadMe", "JEX Vandrel v2.31"})
        e.Event(std::string("progman  [ReplaceItem(") + name + ")]");
    e.Event(
        "progman  [AddItem(C:\\Second\\ZORUVO.EXE,JEX Vandrel v2.31,C:\\Second\\ZORUVO.EXE,0)]");
    e.Event("progman  [AddItem(" + k.win + "\\JEXUNINS.EXE -uninstall,UnInstall," + k.win +
            "\\JEXUNINS.EXE,1)]");
    e.Set("group JEX Vandrel : item 1",
          "JEX Vandrel v2.31 | C:\\Second\\ZORUVO.EXE | C:\\Second | C:\\Second\\ZORUVO.EXE,0");
    e.Set("group JEX Vandrel : item 2", "UnInstall | " + k.win + "\\JEXUNINS.EXE -uninstall | " +
                                            k.win + " | " + k.win + "\\JEXUNINS.EXE,1");
    e.Gone("group JEX Vandrel : item 3");
    e.Gone("group JEX Vandrel : item 4");
    EXPECT_EQ(e.Check(ready, rig.Take()), "");
}

std::string KindAndProgram(const testing::TestParamInfo<std::tuple<const char *, bool>> &p)
{
    return std::string(std::get<0>(p.param)) + (std::get<1>(p.param) ? "_program_runs" : "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UninstallOfSeveral,
                         testing::Combine(testing::ValuesIn(kNtKinds), testing::Bool()),
                         KindAndProgram);

}  // namespace
}  // namespace jex::test
