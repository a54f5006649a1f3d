// What a machine folder holds, for telling what a run changed: every file
// by its path in the folder (bytes and permission bits, which hold the DOS
// attributes), and the registry, read with the stand-in's own REGEDIT4
// reader, as one entry per key and per value.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace jex::test {

struct MachineSnapshot {
    std::map<std::string, std::string> files;     // "drives/C/WINNT/WIN.INI" -> mode and bytes
    std::map<std::string, std::string> registry;  // "key HKLM\A\B" -> "", "value HKLM\A\B\name" -> type and data
};

// Reads the folder. False with `error` when the registry file does not load.
bool TakeSnapshot(const std::string &folder, MachineSnapshot &out, std::string &error);

// What differs: "file PATH" and "key NAME" / "value NAME" entries, each
// added, removed or changed.
std::set<std::string> Changes(const MachineSnapshot &before, const MachineSnapshot &after);

// Why the text of a profile (INI) file does not parse as one, or empty:
// every line must be blank, a comment, a section header or a key line, and
// every key line must lie in a section.
std::string ProfileProblem(const std::string &text);

// What the next restart deletes without putting another file in its place,
// as "\\??\\c:\\path" in lower case: from NT's PendingFileRenameOperations
// (pairs of a source and "" to delete, or "!target" / "target" to rename)
// and from the [Rename] section of the WININIT.INI at `wininitPath` in the
// folder (NUL=path deletes, target=source renames). An install deletes at
// restart only what it replaces there.
std::vector<std::string> DeletedAtRestart(const MachineSnapshot &after, const std::string &wininitPath);

}  // namespace jex::test
