// Whole runs of setup through its pages.
#include <gtest/gtest.h>

#include <string>

#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "tests/setup-shell/shell_rig.h"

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
