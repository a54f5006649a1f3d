// A setup script is outside input (it comes on the medium): any text is
// read without a crash, an accepted script fills the file table only with
// names that stay in their directory, and its progress bar adds up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/win32/user32/desktop.h"
#include "setup/engine/progress_layout.h"
#include "setup/engine/setup_script.h"
#include "setup/shell/setup_state.h"

namespace {

// Without a machine the file calls take host paths: the script and the
// history live in a folder of their own. Message boxes need a desktop; with
// no one to answer they end at once.
struct FuzzWorld {
    std::string folder;
    std::unique_ptr<win32::Desktop> desktop;
    FuzzWorld()
    {
        char name[] = "/tmp/jex-fuzz-script-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        folder = name;
        desktop = std::make_unique<win32::Desktop>();
    }
};

FuzzWorld *gWorld = nullptr;

// No drive, no leading separator, and no part that is "..".
bool StaysInDirectory(const std::string &name)
{
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("\\/", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (gWorld == nullptr) gWorld = new FuzzWorld;
    ResetSetupState(&gSetup);
    gSetup.osKind = OS_KIND_NT40;
    std::snprintf(gSetup.sourceDir, sizeof gSetup.sourceDir, "%s", gWorld->folder.c_str());
    std::snprintf(gSetup.historyPath, sizeof gSetup.historyPath, "%s/JEXSETUP.INI", gWorld->folder.c_str());
    const std::string script = gWorld->folder + "\\SETUP.INI";  // the name the reader builds
    std::FILE *f = std::fopen(script.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    if (ReadSetupScript() != 1) {
        if (gSetup.fileCount != 0) std::abort();  // a refused script leaves the table alone
        return 0;
    }
    if (gSetup.fileCount < 0 || gSetup.fileCount > FILE_TABLE_ENTRIES) std::abort();
    DWORD total = 0;
    for (int i = 0; i < gSetup.fileCount; ++i) {
        const FILE_ENTRY &e = gSetup.fileTable[i];
        if (std::memchr(e.sourceName, '\0', sizeof e.sourceName) == nullptr ||
            std::memchr(e.targetName, '\0', sizeof e.targetName) == nullptr) {
            std::abort();
        }
        if (!StaysInDirectory(e.sourceName) || !StaysInDirectory(e.targetName)) std::abort();
        if (e.fileSize < 0) std::abort();
        total += static_cast<DWORD>(e.fileSize);
    }
    if (total != gSetup.bytesRequired) std::abort();

    unsigned widths[FILE_TABLE_ENTRIES];
    const unsigned innerWidth = 1 + static_cast<unsigned>(size % 1000);
    LayOutProgressBar(innerWidth, gSetup.bytesRequired, gSetup.fileTable, gSetup.fileCount, widths);
    unsigned sum = 0;
    for (int i = 0; i < gSetup.fileCount; ++i) sum += widths[i];
    if (gSetup.fileCount > 0 && sum != innerWidth) std::abort();
    return 0;
}
