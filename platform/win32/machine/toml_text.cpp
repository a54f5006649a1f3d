#include "platform/win32/machine/toml_text.h"

#include <sstream>

namespace win32 {

bool ParseTomlText(const std::string &text, const std::string &path, toml::table &doc,
                   std::string &error)
{
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error &e) {
        std::ostringstream msg;
        msg << path << ": line " << e.source().begin.line << ": " << e.description();
        error = msg.str();
        return false;
    }
    return true;
}

}  // namespace win32
