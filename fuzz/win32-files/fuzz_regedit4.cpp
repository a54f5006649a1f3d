// A registry file is outside input: whatever a person or a program left in
// registry.reg is read without a crash, and what was read writes out and
// reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/advapi32/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    win32::RegistryStore store("");
    std::string error;
    if (!store.Import("REGEDIT4\n" + text, error)) return 0;
    const std::string once = store.Export(nullptr);
    win32::RegistryStore again("");
    if (!again.Import(once, error) || again.Export(nullptr) != once) std::abort();
    return 0;
}
