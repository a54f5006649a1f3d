// The uninstaller copy setup leaves as JEXUNINS.EXE, started with
// "-uninstall":
//
//   scenario                                 95  98  NT4 2000
//   uninstall of the only version             x   x   x   x
//   uninstall of one of two versions                  x   x
//
// (95 and 98 hold one version at a time.)
#include <gtest/gtest.h>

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
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no")).status, SETUP_EXIT_SUCCESS);
    const RunOutcome o = rig.RunSetup("uninstall",
                                      "dialog 100\n"
                                      "    press 1003\n"
                                      "box \"UnInstall has successfully removed JEX Vandrel from " +
                                          k.defaultDir + ".\"\n"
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

}  // namespace
}  // namespace jex::test
