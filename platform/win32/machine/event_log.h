// The machine's log of what happened in it, for a person and for tests:
// services created, started, stopped and deleted, Program Manager commands,
// restarts and the steps they took, commands programs asked to run and
// what became of them. Kept as events.log in the machine's folder, one
// line per event:
//
//   2000-04-10 09:30:00 service  start JEXSRV
//
// the machine's local time, the area (service, progman, restart, command,
// program, shutdown; padded to 8 characters) and the text. Lines are appended; text is
// kept on one line (line breaks become "\n").
#pragma once

#include <string>
#include <vector>

#include "platform/win32/machine/machine.h"

namespace win32 {

void LogEvent(const Machine &machine, const char *area, const std::string &text);

// The events logged so far, one line each; empty when there are none.
std::vector<std::string> ReadEventLog(const std::string &machineFolder);

// Host path of the log of a machine folder.
std::string EventLogPath(const std::string &machineFolder);

}  // namespace win32
