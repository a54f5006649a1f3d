// A simulated machine of one Windows kind with the setup state filled as
// the installer's start-up fills it, for tests of the installer's
// operations. The state is the process-wide gSetup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup/shell/setup_state.h"
#include "tests/win32-files/machine_fixture.h"

namespace jex::test {

class SetupMachine : public MachineFixture {
public:
    // `os`: "nt4", "win2000", "win95" or "win98". The setup program runs
    // from "C:\MEDIUM" (made empty), the install directory is the default
    // of the kind.
    explicit SetupMachine(const std::string &os);

    // Adds a fixed drive D: of `clusters` clusters of 512 bytes.
    void AddSmallDrive(std::uint64_t clusters);
    // A profile value of a file, read through the installer's own call.
    std::string Profile(const std::string &file, const std::string &section, const std::string &key) const;
    // The bytes of a file as text ("<missing>" when absent).
    std::string Text(const std::string &windowsPath) const { return Get(windowsPath); }
    bool Exists(const std::string &windowsPath) const;
};

// A file's bytes with a version signature record of version v.rs placed at
// `offset` in `size` bytes of filler.
std::string SignedFile(int version, char revision, char subRevision, std::size_t size = 2000,
                       std::size_t offset = 700);

}  // namespace jex::test
