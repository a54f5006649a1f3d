// What Windows does at the next start of a machine, in this order:
//
// 1. Windows 95/98: the [Rename] section of WININIT.INI in the Windows
//    directory, in file order: "NUL=path" deletes path, "target=source"
//    renames source to target (replacing target); then the section is
//    removed from the file.
// 2. NT kinds: the REG_MULTI_SZ value PendingFileRenameOperations of
//    HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, pairs of source
//    and target: an empty target deletes the source, a target written as
//    "!\??\path" replaces an existing file, a plain one only renames when
//    the target does not exist; then the value is removed.
// 3. The steps that later parts of the stand-in register (services set to
//    start automatically), in registration order.
//
// Files held by running programs are released first: no program runs
// across a restart. Each step that fails is reported and the rest go on, as
// Windows does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/machine/machine.h"

namespace win32 {

struct RestartReport {
    std::vector<std::string> done;    // one line per file deleted or renamed
    std::vector<std::string> failed;  // one line per step that could not be done
};

// A step run at the end of each restart; it adds to the report.
using RestartStep = std::function<void(Machine &, RestartReport &)>;
void AddRestartStep(RestartStep step);

RestartReport RestartMachine(Machine &machine);

}  // namespace win32
