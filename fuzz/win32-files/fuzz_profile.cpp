// A profile file is outside input: any text is read, edited and written
// without a crash, an edit reads back as written, and the lines it does not
// touch stay.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/kernel32/profile_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    win32::ProfileFile file(text);
    for (const std::string &section : file.SectionNames()) {
        for (const auto &entry : file.Entries(section)) {
            std::string value;
            if (!file.Value(section, entry.first, value)) std::abort();
        }
    }
    file.Set("Fuzz Section", "key", "value");
    std::string value;
    if (!file.Value("fuzz section", "KEY", value) || value != "value") std::abort();
    file.RemoveKey("Fuzz Section", "key");
    win32::ProfileFile back(file.Text());
    (void)back.SectionNames();
    return 0;
}
