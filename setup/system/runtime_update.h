// The shared runtime libraries MSVCRT and MSVCIRT in the Windows system
// directory: installed from the medium's compressed copies (N.DL_ beside the
// setup program) when the system has none, otherwise replaced at the next
// restart when the medium's copy has a higher file version. A library in
// use cannot be overwritten, so the medium's copy is staged beside it as
// N.JEX and the swap is left to Windows: MoveFileExA with delayed action on
// the NT kinds, WININIT.INI [Rename] on Windows 95/98. Nothing here shows a
// message.
#pragma once

// Updates "MSVCRT", then "MSVCIRT"; returns the result for "MSVCIRT".
int UpdateRuntimeFiles();

// Updates the runtime `name` ("MSVCRT" or "MSVCIRT"). Returns 1 when it was
// installed, scheduled, or is already as new; 0 when the medium's copy is
// missing, an expansion failed, a file version could not be read, or the
// replacement could not be scheduled.
int UpdateRuntimeFile(const char *name);

// Schedules the staged copy of `name` to replace the system copy at the
// next restart. Returns 1 when scheduled, 0 when WININIT.INI could not be
// written (Windows 95/98). When the rename cannot be scheduled after the
// delete of the system copy was, the delete is taken back, so the restart
// never removes the library without its replacement.
int ReplaceAtRestart(const char *name);
