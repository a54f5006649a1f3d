// The SNMP agent program of Windows 95/98, SNMP.EXE in the Windows
// directory: it runs in the machine (holding its file) when the settings'
// [snmp] table says it is installed and starts with the machine, and
// "SNMP -close" closes it.
#pragma once

#include <string>

#include "platform/win32/machine/machine.h"

namespace win32 {

// The agent's file: the Windows directory + "\SNMP.EXE".
std::string SnmpAgentPath(const Machine &machine);
// Starts the agent; false when its file is missing. Starting it while it
// runs changes nothing.
bool StartSnmpAgent(Machine &machine);
// Closes the agent; false when it was not running.
bool CloseSnmpAgent(Machine &machine);
bool SnmpAgentRunning(Machine &machine);

}  // namespace win32
