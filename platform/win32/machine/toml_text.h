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

// How the machine writes TOML: every text as a basic string on one line,
// with escapes. The formatter's literal and multi-line forms do not take
// every text back: a text holding ''' came out as a literal string that
// the ''' ended.
inline constexpr toml::format_flags kTomlWriteFlags =
    toml::toml_formatter::default_flags &
    ~(toml::format_flags::allow_literal_strings | toml::format_flags::allow_multi_line_strings);

}  // namespace win32
