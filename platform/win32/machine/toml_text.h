// Reading the TOML files a machine keeps beside its settings (the running
// programs, Program Manager's groups).
#pragma once

#include <string>
#include <toml++/toml.h>

namespace win32 {

// Parses `text`, read from `path`; false with "PATH: line N: what" when it
// is not TOML.
bool ParseTomlText(const std::string &text, const std::string &path, toml::table &doc,
                   std::string &error);

}  // namespace win32
