// One scenario of the installer on a simulated machine: a fresh machine of
// one Windows kind with a fixed clock (Monday 10 April 2000, 09:30), a
// distribution medium built from a manifest, and whole runs of `setup` and
// of the uninstaller through the runner `jex setup` and `jex uninstall`
// use, each answered by an answer script, with its screenshots kept in the
// build folder under the scenario's and the step's name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/restart.h"
#include "tests/setup-scenarios/machine_snapshot.h"
#include "tests/support/temp_dir.h"
#include "tools/medium/medium.h"

namespace jex::test {

// How one run ended.
struct RunOutcome {
    int status = -1;  // the runner's exit status (SETUP_EXIT_*)
    std::string out;  // what the runner printed
    std::string err;
    std::string lastLine;
    // What the run showed, in order, by its screenshots' names without
    // their numbers: "dialog-101", "box-Change-Disks", ...
    std::vector<std::string> shown;
    int Count(const std::string &what) const;
};

class ScenarioRig {
  public:
    // `os`: "nt4", "win2000", "win95" or "win98"; `scenario` names the
    // screenshots' folder with the kind.
    ScenarioRig(const std::string &os, const std::string &scenario);

    // Builds `manifest` as the medium; disk 1 goes into A: for every run.
    void BuildMedium(const medium::Manifest &manifest);
    const std::string &mediumFolder() const { return medium_; }

    // Runs setup with the answer script, or the uninstaller when
    // `uninstall`; `step` names its screenshots' folder. Fails the test
    // when the runner reports an error of its own (an answer that did not
    // meet what was shown, a screenshot not written).
    RunOutcome RunSetup(const std::string &step, const std::string &answers,
                        bool uninstall = false);
    // Opens the machine, hands it to `change` while it is current, and
    // closes it (as a program that ends).
    void Change(const std::function<void(win32::Machine &)> &change);
    // `jex machine restart`: the pending renames and the services that start.
    win32::RestartReport Restart();

    Snapshot Take() const { return TakeSnapshot(machine_); }

  private:
    TempDir dir_;
    std::string name_;
    std::string machine_;
    std::string medium_;
};

}  // namespace jex::test
