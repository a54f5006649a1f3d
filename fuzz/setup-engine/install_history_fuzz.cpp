// The install history is a profile file that anything may have damaged:
// the verification of any history ends, and since no recorded directory
// holds a signed management program here, it leaves no record behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "setup/engine/install_history.h"
#include "setup/shell/setup_state.h"

namespace {

std::string *gHistory = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (gHistory == nullptr) {
        char name[] = "/tmp/jex-fuzz-history-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        gHistory = new std::string(std::string(name) + "/JEXSETUP.INI");
    }
    ResetSetupState(&gSetup);
    std::snprintf(gSetup.historyPath, sizeof gSetup.historyPath, "%s", gHistory->c_str());
    std::FILE *f = std::fopen(gHistory->c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const int before = GetRecordCount();
    VerifyInstallRecords();
    // Directories named in the history are read as host paths; a record
    // naming a folder of the host that holds a signed ZORUVO.EXE would
    // stay, and there is none. (A key listed but not readable by its name,
    // such as one with a NUL inside, is no record.)
    const int last = LastRecordNumber();
    for (int k = 1; k <= last; ++k) {
        char directory[HISTORY_DIR_MAX + 1];
        if (ReadRecordDirectory(k, directory)) std::abort();
    }
    if (GetRecordCount() > before) std::abort();
    return 0;
}
