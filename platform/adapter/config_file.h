// Reading a machine's adapters from a TOML file that a person writes:
//
//   [[adapter]]
//   name = "adapter0"
//   frame_count = 64
//   [[adapter.port]]
//   bus_type = 0x10
//   [[adapter.port.device]]
//   name = "disk0"
//   image = "disk0.img"      # relative to the file's folder
//   blocks = 204800
//   [[adapter.fault]]
//   kind = "blink"
//   code = 0x2A
//   at_ms = 500
//
// Every key of AdapterConfig and its parts has the same name here. A
// malformed file is refused with a message "NAME:LINE: what is wrong";
// unknown keys are refused too, so a misspelt key is not silently ignored.
#pragma once

#include <string>
#include <string_view>

#include "platform/adapter/config.h"

namespace adapter {

// Parses `text`; `source` names it in messages and `base_dir` resolves
// relative image paths. Returns an empty text on success, else the message.
std::string ParseMachineConfig(std::string_view text, const std::string &source,
                               const std::string &base_dir, MachineConfig *out);

// Reads and parses the file at `path`.
std::string LoadMachineConfig(const std::string &path, MachineConfig *out);

}  // namespace adapter
