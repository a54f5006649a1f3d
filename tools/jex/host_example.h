// The example configuration of `jex host --example`.
#pragma once

#include <string>

namespace jex {

// Writes DIR/adapters.toml (two adapters, four disks) and the four 8 MiB
// images beside it; refuses to overwrite. Returns an empty text, else what
// failed.
std::string WriteHostExample(const std::string &dir);

}  // namespace jex
