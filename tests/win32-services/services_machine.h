// A fresh simulated machine for one test, made through the same code as
// `jex machine new`, with settings tables of the services side added to
// its machine.toml, and current for the test's lifetime.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/machine/machine.h"
#include "tests/support/temp_dir.h"

namespace jex::test {

class ServicesMachine {
  public:
    // `os`: a short name such as "nt4" or "win95"; `settings`: TOML text
    // added to the default settings (tables such as [snmp], or [user]
    // keys given as a [user] table replacing the default one).
    explicit ServicesMachine(const std::string &os = "nt4", const std::string &settings = "");

    win32::Machine &machine() { return *machine_; }
    const std::string &folder() const { return folder_; }

    // Closes the machine (the process ends) and opens it again.
    void Reopen();
    // Writes a file at a Windows path, through the host.
    void Put(const std::string &windowsPath, const std::string &bytes) const;
    bool Exists(const std::string &windowsPath) const;
    // The machine's log, one line per event, without the time stamps.
    std::string Log() const;

  private:
    TempDir dir_;
    std::string folder_;
    std::unique_ptr<win32::MachineScope> scope_;
    std::unique_ptr<win32::Machine> machine_;
};

}  // namespace jex::test
