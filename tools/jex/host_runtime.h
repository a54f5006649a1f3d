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

// Takes the folder for one host: an exclusive lock on DIR/lock, which the
// host (and the nbdkit it starts, which inherits the descriptor) holds for
// as long as it runs, so that a second host cannot take over the sockets of
// a running one, and sockets left by a host that was killed can be removed.
// Returns the descriptor, or -1 with what is wrong in `problem`.
int LockHostDir(const std::string &dir, std::string *problem);

}  // namespace jex
