// The uninstall engine: removal of one installed version, also the first
// half of a replace.
#pragma once

// Removes the version installed in `directory` (at most 127 characters, the
// name of its install history section): its listed files, the event logger
// data files, the directory, its history record and, depending on what
// remains installed, the communications engine keys, the SNMP agent
// registration and the program group. Returns 1 when the version is
// removed; 0 when it was refused before anything changed, cancelled at the
// services warning, or when a listed file resisted deletion; in the last
// case (and after a cancel at the second services warning on NT 4.0) the
// rest was removed, which `uninstallChangedSystem` tells.
int UninstallVersion(const char *directory);
