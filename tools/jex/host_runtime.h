// Where `jex host` keeps its sockets and where `jex ctl` finds them.
#pragma once

#include <string>

namespace jex {

// The host's folder: DIR when given, else ${XDG_RUNTIME_DIR:-/tmp}/jex-host-UID.
std::string HostDir(const std::string &given);

// Makes the folder owner-only (0700) when missing; refuses one that is a
// symbolic link, belongs to another user or is open to others. Returns an
// empty text, else what is wrong.
std::string PrepareHostDir(const std::string &dir);

}  // namespace jex
