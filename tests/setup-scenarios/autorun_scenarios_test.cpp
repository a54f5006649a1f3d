// Unattended installs from a medium whose scripts have an [Autorun]
// section, with and without a version installed in its Pathname:
//
//   scenario                                 95  98  NT4 2000
//   autorun into an empty directory           x   x   x   x
//   autorun over the version installed there  x   x   x   x
//
// No page shows: the copy page, the disk prompts and the restart prompt
// are all a person sees.
#include <gtest/gtest.h>

#include "tests/setup-scenarios/expected_state.h"
#include "tests/setup-scenarios/scenario_rig.h"
#include "tests/setup-scenarios/scenario_steps.h"
#include "tools/jex/setup_runner.h"

namespace jex::test {
namespace {

class Autorun : public testing::TestWithParam<const char *> {};

TEST_P(Autorun, IntoAnEmptyDirectory)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "autorun");
    const medium::Manifest m = AutorunMedium();
    rig.BuildMedium(m);
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup("install", AutorunAnswers(k));
    EXPECT_EQ(o.status, SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: success");
    EXPECT_EQ(o.shown,
              (std::vector<std::string>{"box-Change-Disks", "box-Change-Disks", "box-JEX-Setup"}));

    Expected e;
    InstallSpec s;
    s.dir = kAutoDir;
    // The unattended driver update registers the driver before the files
    // are copied, with disk 1 in the drive: NT 4.0 gets the INF.
    s.infOnDisk = true;
    win32::ReadHostFile(rig.mediumFolder() + "/disk1/OEMSETUP.INF", s.infBytes);
    test::FreshInstall(e, k, m, s, false);
    e.Set("A: disk", "3");
    EXPECT_EQ(e.Check(before, rig.Take()), "");
}

// The second unattended install into the same directory finds ZORUVO.EXE
// there: the start-up uninstalls that version (with its services, its
// group and its record, the last one) and the install runs as a replace.
TEST_P(Autorun, OverTheVersionInstalledThere)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "autorun-over");
    const medium::Manifest m = AutorunMedium();
    rig.BuildMedium(m);
    ASSERT_EQ(rig.RunSetup("first", AutorunAnswers(k)).status, SETUP_EXIT_SUCCESS);
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup("again", AutorunAnswers(k));
    EXPECT_EQ(o.status, SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: success");
    EXPECT_EQ(o.shown,
              (std::vector<std::string>{"box-Change-Disks", "box-Change-Disks", "box-JEX-Setup"}));

    // The machine is as the first install left it, apart from the copies
    // that a second install keeps beside the installed ones.
    Expected e;
    StagedRuntimeFiles(e, k, m);
    DriverBackup(e, k, m);
    if (k.nt) {
        // The last version on NT: services, group and history file go.
        BroadcastServiceDeleted(e);
        e.Event("progman  [DeleteGroup(JEX Vandrel)]");
    } else {
        GroupRemoved9x(e, {"JEX Vandrel v2.31", "UnInstall", "ReadMe"});
    }
    GroupItems(e, k, kAutoDir, 1, true);
    if (k.nt)
        BroadcastService(e, k, kAutoDir);
    EXPECT_EQ(e.Check(before, rig.Take()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Autorun, testing::ValuesIn(kAllKinds), KindName);

}  // namespace
}  // namespace jex::test
