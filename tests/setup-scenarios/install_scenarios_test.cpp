// Installs, each on the Windows kinds where it means something:
//
//   scenario                                 95  98  NT4 2000
//   fresh interactive install, one disk       x   x   x   x
//   three-disk medium with disk prompts       x   x   x   x
//   restart requested, then machine restart   x   x   x   x
//
// Each case runs setup as a person would answer it and then compares the
// whole machine with what the install must leave (expected_state.h).
#include <gtest/gtest.h>

#include "tests/setup-scenarios/expected_state.h"
#include "tests/setup-scenarios/scenario_rig.h"
#include "tests/setup-scenarios/scenario_steps.h"
#include "tools/jex/setup_runner.h"

namespace jex::test {
namespace {

class FreshInstall : public testing::TestWithParam<const char *> {};

TEST_P(FreshInstall, OneDiskInteractive)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "fresh-install");
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no"));
    EXPECT_EQ(o.status, SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: success");

    Expected e;
    InstallSpec s;
    s.dir = k.defaultDir;
    // One disk: OEMSETUP.INF is still in the drive when the driver is registered.
    s.infOnDisk = true;
    std::string inf;
    win32::ReadHostFile(rig.mediumFolder() + "/disk1/OEMSETUP.INF", inf);
    s.infBytes = inf;
    test::FreshInstall(e, k, m, s, false);
    EXPECT_EQ(e.Check(before, rig.Take()), "");
}

// The example medium spreads over three disks; setup asks for disks 2 and 3.
// The driver is registered after the last file, with disk 3 in the drive,
// so on NT 4.0 the INF beside setup.exe on disk 1 is not found and not
// copied (not reported, as for any missing INF).
TEST_P(FreshInstall, ThreeDisksWithDiskPrompts)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "three-disks");
    const medium::Manifest m = medium::ExampleManifest();
    rig.BuildMedium(m);
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no"));
    EXPECT_EQ(o.status, SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: success");
    EXPECT_EQ(o.Count("box-Change-Disks"), 2) << "disks 2 and 3 asked for";

    Expected e;
    InstallSpec s;
    s.dir = k.defaultDir;
    test::FreshInstall(e, k, m, s, false);
    e.Set("A: disk", "3");
    EXPECT_EQ(e.Check(before, rig.Take()), "");
}

// Yes at the restart prompt: Windows is asked to restart (the runner's
// status 5); the next start of the machine starts the driver and the
// services set to start with it.
TEST_P(FreshInstall, RestartRequestedThenMachineRestart)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "restart");
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "yes"));
    EXPECT_EQ(o.status, SETUP_EXIT_RESTART) << o.out << o.err;
    EXPECT_EQ(o.lastLine,
              "setup: restart requested (start the machine again with `jex machine restart`)");
    Expected e;
    InstallSpec s;
    s.dir = k.defaultDir;
    s.infOnDisk = true;
    win32::ReadHostFile(rig.mediumFolder() + "/disk1/OEMSETUP.INF", s.infBytes);
    test::FreshInstall(e, k, m, s, true);
    const Snapshot installed = rig.Take();
    EXPECT_EQ(e.Check(before, installed), "");

    const win32::RestartReport report = rig.Restart();
    Expected r;
    r.Event("restart  restart");
    if (k.nt) {
        ServicesStartedAtRestart(r, k, s.dir);
    }
    // Windows 2000 gets the class driver's key set to start at boot but
    // not its file, which only NT 4.0 installs: it cannot start.
    EXPECT_EQ(report.failed, k.name == "win2000"
                                 ? std::vector<std::string>{"start service JexDisk (error 2)"}
                                 : std::vector<std::string>{});
    EXPECT_EQ(r.Check(installed, rig.Take()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FreshInstall, testing::ValuesIn(kAllKinds), KindName);

}  // namespace
}  // namespace jex::test
