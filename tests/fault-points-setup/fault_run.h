// One unattended install of the example medium on a fresh machine, with
// at most one operation made to fail, run in a child process with a time
// bound: the machine's folder before and after, what setup showed, how it
// ended, and what the machine's fault plan counted and failed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/machine/fault_plan.h"
#include "tests/fault-points-setup/bounded_run.h"
#include "tests/fault-points-setup/machine_snapshot.h"
#include "tests/support/temp_dir.h"

namespace jex::test {

struct FaultRun {
    BoundedResult process;
    std::string out;                 // the runner's progress lines
    std::string err;
    std::string lastLine;            // how the runner says setup ended
    std::vector<std::string> boxes;  // message boxes shown, "TITLE: TEXT", in order
    std::uint64_t counts[win32::kFaultKinds] = {};
    std::vector<win32::FaultPoint> failed;
    std::vector<win32::FaultPoint> journal;
    MachineSnapshot after;
    std::string snapshotError;  // the machine folder could not be read after the run
};

// The machine the loops install into.
enum class Earlier {
    None,     // a fresh machine
    Install,  // one that holds a complete install of the same medium in
              // the same directory, its services stopped, with an older
              // driver (2.03) and older runtime libraries: the install
              // removes that version first and updates driver and runtime
};

// A machine of one Windows kind, started once, and the example medium with
// an [Autorun] section that installs into `pathname` with every option the
// section can switch on.
class FaultRig {
  public:
    FaultRig(const std::string &os, const std::string &pathname, Earlier earlier = Earlier::None);

    const std::string &Error() const { return error_; }  // set when the rig could not be made
    const MachineSnapshot &Before() const { return before_; }
    // What the earlier install changed on the fresh machine: that
    // version's own files and keys, which the install may remove or leave
    // partly removed (empty without an earlier install).
    const std::set<std::string> &EarlierChanges() const { return earlierChanges_; }

    // Runs setup on a fresh copy of the machine with the n-th operation of
    // `kind` failing (n = 0: none); with `uninstall`, the uninstaller copy
    // that the earlier install left, with "-uninstall".
    FaultRun Run(win32::FaultKind kind, std::uint64_t n, int seconds, bool uninstall = false);

  private:
    // Runs setup once, unfaulted, on the template itself, then makes its
    // driver and runtime libraries older.
    void InstallEarlierVersion();

    TempDir dir_;
    std::string medium_;
    std::string template_;
    MachineSnapshot before_;
    std::set<std::string> earlierChanges_;
    std::string error_;
};

}  // namespace jex::test
