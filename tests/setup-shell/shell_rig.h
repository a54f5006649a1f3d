// One run of setup on a fresh simulated machine: the machine, its screen,
// the example medium in drive A:, setup's resources, and a session that
// runs the program and answers it.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/automation/answer_script.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/user32/desktop.h"
#include "tests/setup-shell/shell_doubles.h"
#include "tests/win32-files/machine_fixture.h"

namespace jex::test {

class ShellRig : public MachineFixture {
  public:
    // `os`: "nt4", "win2000", "win95", "win98", "nt351". The doubles are reset.
    explicit ShellRig(const std::string &os);
    ~ShellRig();

    // Builds the example medium and puts its disk 1 into drive A:; with a
    // `pathname` its scripts make an autorun install into it with every option.
    void InsertExampleMedium(const std::string &pathname = "");
    // Starts setup from `modulePath` with `commandLine`; the desktop is made
    // on first use, from the machine's screen and Windows kind.
    void Start(const std::string &modulePath = "A:\\SETUP.EXE",
               const std::string &commandLine = "");
    // Runs an answer script against the started program.
    bool Answer(const std::string &script, std::string &error);
    // Waits for the end; false when the program is still waiting for input.
    bool Ended(std::string &error);
    // Records a version installed in `directory` in the history, with its
    // program file signed with version 2.31.
    void RecordVersion(const std::string &directory, const std::string &version = "2.31");

    win32::Desktop &desktop();
    win32::automation::Session &session() { return *session_; }
    std::string medium;  // host folder of the medium, once built

  private:
    std::unique_ptr<win32::Desktop> desktop_;
    std::unique_ptr<win32::automation::Session> session_;
};

// The instance handle the rig runs setup with.
HINSTANCE SetupInstance();

}  // namespace jex::test
