// Program Manager's inputs: DDE execute strings and request items from
// programs, and the groups file a person may edit. The first byte chooses:
// even, the rest is an execute string (up to a NUL) and a request item
// (after it); odd, the rest is groups.toml, read and described.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/win32/machine/machine.h"
#include "platform/win32/programs/progman.h"

namespace {

// The machine of the run, made once in a folder of its own. libFuzzer ends
// without running destructors, so the folder has a fixed name and is made
// afresh by each run: at most one is left behind.
struct FuzzRun {
    FuzzRun()
    {
        const std::string folder =
            (std::filesystem::temp_directory_path() / "fuzz-progman").string();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        win32::OsVersion nt4;
        win32::OsVersionFromName("nt4", nt4);
        std::string error;
        machine = win32::Machine::Create(folder, win32::DefaultSettings(nt4), error);
        if (!machine)
            std::abort();
    }
    std::unique_ptr<win32::Machine> machine;
};

win32::Machine &FuzzMachine()
{
    static FuzzRun run;
    return *run.machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    win32::Machine &m = FuzzMachine();
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::size_t nul = input.find('\0');
        win32::ProgmanExecute(m, input.substr(0, nul));
        std::string answer;
        if (nul != std::string::npos)
            win32::ProgmanRequest(m, input.substr(nul + 1), answer);
        return 0;
    }
    if (win32::WriteFileAtomically(m.Folder() + "/groups.toml", input) != 0)
        std::abort();
    std::vector<win32::ProgmanGroup> groups;
    std::string error;
    if (win32::LoadProgmanGroups(m.Folder(), groups, error)) {
        for (const win32::ProgmanGroup &g : groups)
            (void)win32::GroupDescription(g);
    }
    return 0;
}
