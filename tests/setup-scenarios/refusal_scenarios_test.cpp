// Installs that cannot be done:
//
//   scenario                                 95  98  NT4 2000
//   user without administrator rights                 x
//   out of disk space while copying           x   x   x   x
//
// (Only NT 4.0 asks for administrator rights at the start.)
#include <gtest/gtest.h>

#include "tests/setup-scenarios/expected_state.h"
#include "tests/setup-scenarios/scenario_rig.h"
#include "tests/setup-scenarios/scenario_steps.h"
#include "tools/jex/setup_runner.h"

namespace jex::test {
namespace {

// Setup and the uninstaller refuse a user outside Administrators on NT 4.0
// before any page, after the driver note; nothing changes.
TEST(NonAdministrator, RefusedOnNt4BySetupAndByTheUninstaller)
{
    const Kind k = KindOf("nt4");
    ScenarioRig rig(k.name, "non-admin");
    rig.BuildMedium(OneDiskMedium());
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no")).status,
              SETUP_EXIT_SUCCESS);
    rig.Change([](win32::Machine &m) {
        m.Settings().user =
            win32::UserSettings{"Operator", {"Everyone", "Users"}, {"SeShutdownPrivilege"}};
        std::string error;
        EXPECT_TRUE(m.SaveSettings(error)) << error;
    });
    const Snapshot before = rig.Take();

    const RunOutcome setup =
        rig.RunSetup("setup", "box \"Setup has detected that you do not have Administrator "
                              "access.\"\n"
                              "    answer ok\n"
                              "end\n");
    EXPECT_EQ(setup.status, SETUP_EXIT_STARTUP) << setup.out << setup.err;
    EXPECT_EQ(setup.lastLine, "setup: ended at start-up");
    EXPECT_EQ(Expected().Check(before, rig.Take()), "");

    const RunOutcome uninstall = rig.RunSetup("uninstall",
                                              "box \"UnInstall has detected that you do not have "
                                              "Administrator access.\"\n"
                                              "    answer ok\n"
                                              "end\n",
                                              true);
    EXPECT_EQ(uninstall.status, SETUP_EXIT_STARTUP) << uninstall.out << uninstall.err;
    EXPECT_EQ(uninstall.lastLine, "uninstall: ended at start-up");
    EXPECT_EQ(Expected().Check(before, rig.Take()), "");
}

class OutOfDiskSpace : public testing::TestWithParam<const char *> {};

TEST_P(OutOfDiskSpace, WhileCopyingTheListedFiles)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "disk-full");
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    rig.Change([](win32::Machine &machine) {
        win32::DriveSpace space;
        ASSERT_TRUE(machine.Space('C', space));
        const std::uint64_t used = space.totalClusters - space.freeClusters;
        machine.Settings().FindDrive('C')->totalClusters = used + 12;
        std::string error;
        EXPECT_TRUE(machine.SaveSettings(error)) << error;
    });
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup(
        "install", "box \"The JEXI20 driver is not installed\"\n"
                   "    answer ok\n"
                   "dialog 100\n"
                   "    press 1003\n"
                   "dialog 101\n"
                   "    press 1003\n"
                   "box \"does not exist\"\n"
                   "    answer ok\n"
                   "dialog 106\n"
                   "    press 1003\n"
                   "dialog 103\n"
                   "    press 1003\n"
                   "box \"Out of disk space\"\n"
                   "    answer ok\n"
                   "box \"The selected components have not been properly installed.\"\n"
                   "    answer ok\n"
                   "end\n");
    EXPECT_EQ(o.status, SETUP_EXIT_FAILED) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: failed at step 104");
    EXPECT_EQ(o.shown,
              (std::vector<std::string>{"box-JEX-Setup", "dialog-100", "dialog-101", "box-Setup",
                                        "dialog-106", "dialog-103", "box-ERROR", "box-JEX-Setup"}));
    // The twelve clusters hold the runtime libraries, the uninstaller copy,
    // the install directory and the first eight listed files; the ninth,
    // the engine DLL, does not fit and is not left cut short. Nothing done
    // before is undone; nothing after the copy runs.
    Expected e;
    RuntimeFiles(e, k, m);
    e.File(k.win + "\\jexunins.exe", MediumBytes(m, "setup.exe"));
    e.Dir(k.defaultDir);
    for (const char *name : {"ZORUVO.EXE", "ZORUVO32.EXE", "JEXSERV.EXE", "JEXCOM.EXE",
                             "JEXSCOM.EXE", "JEXELOG.EXE", "Password.exe", "JEXAGENT.DLL"}) {
        e.File(k.defaultDir + "\\" + name, MediumBytes(m, name));
    }
    EXPECT_EQ(e.Check(before, rig.Take()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutOfDiskSpace, testing::ValuesIn(kAllKinds), KindName);

}  // namespace
}  // namespace jex::test
