// A fresh simulated machine for one test, made through the same code as
// `jex machine new`, and current for the test's lifetime.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/machine/machine.h"
#include "tests/support/temp_dir.h"

namespace jex::test {

class MachineFixture {
public:
    // `os`: a short name such as "nt4" or "win95".
    explicit MachineFixture(const std::string &os = "nt4");

    win32::Machine &machine() { return *machine_; }
    const std::string &folder() const { return dir_.path(); }

    // Host path of a Windows path on the machine (its folders must exist).
    std::string Host(const std::string &windowsPath) const;
    // Writes a file at a Windows path, through the host.
    void Put(const std::string &windowsPath, const std::string &bytes) const;
    // The bytes of a file at a Windows path; "<missing>" when absent.
    std::string Get(const std::string &windowsPath) const;
    // Makes a directory at a Windows path, through the host.
    void MakeDir(const std::string &windowsPath) const;
    // A medium folder with disk folders 1..disks, each holding DISKn.TAG.
    std::string MakeMedium(int disks) const;

private:
    TempDir dir_;
    std::unique_ptr<win32::Machine> machine_;
    std::unique_ptr<win32::MachineScope> scope_;
};

}  // namespace jex::test
