// What an unattended install of the example medium on a fresh machine must
// end in when one operation fails: the rules of the installer for each
// failure, applied to the operation the fault plan failed.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/machine/fault_plan.h"

namespace jex::test {

struct Scenario {
    std::string os;          // "nt4", "win95"
    std::string installDir;  // the [Autorun] Pathname
    std::string windowsDir;
    std::string systemDir;
    std::string completed;   // the runner's last line after a complete install
    bool overEarlier = false;  // installed over an earlier install (fault_run.h, Earlier::Install)
    bool uninstall = false;    // the earlier install removed by the uninstaller instead
};

Scenario ScenarioOf(const std::string &os, bool overEarlier, bool uninstall = false);

struct Expectation {
    std::string lastLine;                 // how the runner says setup ended
    std::vector<std::string> extraBoxes;  // boxes beyond those of a complete install, "TITLE: TEXT"
    std::string summary;                  // the rule that applied, for the loop's report
};

// `journal`: the points of the run without a fault, in order.
Expectation Expect(const Scenario &scenario, const win32::FaultPoint &failed,
                   const std::vector<win32::FaultPoint> &journal);

}  // namespace jex::test
