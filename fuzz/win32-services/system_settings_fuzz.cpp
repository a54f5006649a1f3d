// The settings tables of what runs in a machine ([[token_group]],
// [[service]], [progman], [snmp]) as a person may write them: any TOML
// that the settings reader keeps for this side.
#include <cstdint>
#include <string>

#include "platform/win32/machine/settings.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/toml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    toml::table doc;
    std::string error;
    if (!win32::ParseTomlText(text, "machine.toml", doc, error))
        return 0;
    win32::SystemSettings settings;
    win32::ParseSystemSettings(doc, settings, error);
    return 0;
}
