// Answer scripts are written by people: any text is read or refused with a
// line number, never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/automation/answer_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    win32::automation::AnswerScript script;
    std::string error;
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (!win32::automation::ParseAnswerScript(text, script, error) && error.rfind("line ", 0) != 0) {
        __builtin_trap();
    }
    return 0;
}
