// Resource scripts: any text is read or refused with a line number, and
// every dialog read gives bytes that read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/resource_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<win32::ScriptDialog> dialogs;
    std::string error;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!win32::ParseResourceScript(text, dialogs, error)) {
        if (error.rfind("line ", 0) != 0) {
            __builtin_trap();
        }
        return 0;
    }
    for (const win32::ScriptDialog &d : dialogs) {
        win32::DialogTemplate back;
        if (!win32::ParseDialogTemplate(d.bytes.data(), d.bytes.size(), back, error) ||
            back.items.size() != d.dialog.items.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
