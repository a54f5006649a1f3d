// Setup run again over a recorded version:
//
//   scenario                                 95  98  NT4 2000
//   re-install from the directory page                x   x
//   re-install from the version list                  x   x
//   second setup refused (one version only)   x   x
//
// A re-install is a replace: the recorded version is uninstalled first
// (its services kept), then installed again.
#include <gtest/gtest.h>

#include "tests/setup-scenarios/expected_state.h"
#include "tests/setup-scenarios/scenario_rig.h"
#include "tests/setup-scenarios/scenario_steps.h"
#include "tools/jex/setup_runner.h"

namespace jex::test {
namespace {

// From the options page of a replace to the end; the driver is installed,
// so no driver note shows at the start.
std::string ReplaceToEnd(const Kind &k)
{
    return "dialog 106\n"
           "    press 1003\n"
           "dialog 103\n"
           "    expect 1008 \"" +
           k.defaultDir +
           "\"\n"
           "    press 1003\n"
           "box \"Installation successful!\"\n"
           "    answer ok\n"
           "box \"Windows " +
           k.word +
           " needs to be restarted\"\n"
           "    answer no\n"
           "end\n";
}

struct Road {
    const char *name;
    std::string (*answers)(const Kind &k);
};

// Continue on the directory page with the recorded directory, and Yes to
// overwriting it.
std::string FromTheDirectoryPage(const Kind &k)
{
    return "dialog 100\n"
           "    press 1003\n"
           "dialog 101\n"
           "    press 1003\n"
           "box \"JEX Vandrel v2.31 is already installed in: " +
           k.defaultDir +
           " Do you want to overwrite it?\"\n"
           "    answer yes\n" +
           ReplaceToEnd(k);
}

// Install History on the directory page, and the recorded version chosen.
std::string FromTheVersionList(const Kind &k)
{
    return "dialog 100\n"
           "    press 1003\n"
           "dialog 101\n"
           "    press 102\n"
           "dialog 102\n"
           "    select 1000 0\n"
           "    press 1\n" +
           ReplaceToEnd(k);
}

class Reinstall : public testing::TestWithParam<std::tuple<const char *, Road>> {};

TEST_P(Reinstall, OverTheRecordedVersion)
{
    const Kind k = KindOf(std::get<0>(GetParam()));
    const Road road = std::get<1>(GetParam());
    ScenarioRig rig(k.name, std::string("reinstall-") + road.name);
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no")).status,
              SETUP_EXIT_SUCCESS);
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup("reinstall", road.answers(k));
    EXPECT_EQ(o.status, SETUP_EXIT_SUCCESS) << road.name << "\n" << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: success") << road.name;

    // The same machine again, with the runtime libraries' staged copies;
    // the group was deleted with the last record and made anew, JEXSRV
    // kept its registration.
    Expected e;
    StagedRuntimeFiles(e, k, m);
    e.Event("progman  [DeleteGroup(JEX Vandrel)]");
    GroupItems(e, k, k.defaultDir, 1, true);
    EXPECT_EQ(e.Check(before, rig.Take()), "") << road.name;
}

const Road kRoads[] = {{"directory-page", FromTheDirectoryPage},
                       {"version-list", FromTheVersionList}};

// "Kinds/Reinstall.OverTheRecordedVersion/nt4_directory_page".
std::string KindAndRoad(const testing::TestParamInfo<std::tuple<const char *, Road>> &p)
{
    std::string name = std::string(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
    for (char &c : name)
        c = c == '-' ? '_' : c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Reinstall,
                         testing::Combine(testing::ValuesIn(kNtKinds), testing::ValuesIn(kRoads)),
                         KindAndRoad);

class SecondSetup : public testing::TestWithParam<const char *> {};

// Windows 95 and 98 hold one version: a second setup says so and ends
// before any page, changing nothing.
TEST_P(SecondSetup, RefusedWhileAVersionIsRecorded)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "one-version");
    rig.BuildMedium(OneDiskMedium());
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no")).status,
              SETUP_EXIT_SUCCESS);
    const Snapshot before = rig.Take();
    const RunOutcome o =
        rig.RunSetup("again", "box \"Only one version of JEX Vandrel may be installed on a "
                              "Windows 95/98 system at a time.\"\n"
                              "    answer ok\n"
                              "end\n");
    EXPECT_EQ(o.status, SETUP_EXIT_STARTUP) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: ended at start-up");
    EXPECT_EQ(Expected().Check(before, rig.Take()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SecondSetup, testing::ValuesIn(k9xKinds), KindName);

}  // namespace
}  // namespace jex::test
