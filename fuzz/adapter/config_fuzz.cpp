// Parses arbitrary configuration text: it is refused with a message or
// accepted as a description the firmware can work with, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/adapter/config.h"
#include "platform/adapter/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    adapter::MachineConfig machine;
    std::string error = adapter::ParseMachineConfig(text, "fuzz.toml", "", &machine);
    if (error.empty()) {
        if (machine.adapters.empty())
            std::abort();
        for (const adapter::AdapterConfig &c : machine.adapters)
            if (!adapter::ValidateAdapterConfig(c).empty())
                std::abort();
    } else if (error.rfind("fuzz.toml:", 0) != 0) {
        std::abort();  // every refusal names the file and line
    }
    return 0;
}
