// The programs a program in the machine may start through the C runtime's
// spawn calls. Nothing of the host ever runs: the machine simulates the
// programs it knows and records every other command in its log as not run.
//
// Known programs:
// - the command interpreter (cmd.exe, COMMAND.COM, or whatever COMSPEC
//   names) with "/c" and a command: the command is looked up as the
//   interpreter would (a path, else the current directory, the Windows and
//   system directories and PATH, with .EXE and .COM tried) and run when it
//   is a known program; a command line with redirection, pipes or command
//   separators (& | < > ^) is never taken apart and is recorded as not run;
// - the SNMP agent program SNMP.EXE: "-close" closes the running agent,
//   without arguments it starts.
//
// Every command is logged (area "command"), with what became of it.
#pragma once

#include <string>

#include "platform/win32/machine/machine.h"

namespace win32 {

// Runs `commandLine` (the arguments joined by blanks, the program's name
// first) of the program file `program` (a Windows path that exists).
// Returns the exit code: 0, for what ran and for what was recorded as not
// run (as the C runtime's contract has it for commands the machine does not
// carry out).
int RunMachineProgram(Machine &machine, const std::string &program, const std::string &commandLine);

}  // namespace win32
