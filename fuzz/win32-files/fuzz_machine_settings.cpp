// machine.toml is edited by people: any text is refused with a message or
// read, and settings that were read write out and read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/machine/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    win32::MachineSettings settings;
    std::string error;
    if (!win32::ParseSettings(text, settings, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    win32::MachineSettings back;
    if (!win32::ParseSettings(win32::FormatSettings(settings), back, error)) std::abort();
    return 0;
}
