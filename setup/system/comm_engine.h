// Settings left for the programs of JEX Vandrel that run without a user:
// the communications engine's keys (HKLM "SOFTWARE\JEX\Comm Engine" with
// Location, and its "Security" subkey with PWD and PWDEKEY), the event
// logger's JEX_NT.INI and its data files JEXELOG.*, and on the NT kinds the
// migration of an install of the older layout (engine DLLs in SYSTEM32, its
// directory in "SOFTWARE\JEX\ZORUVO" PathName).
#pragma once

// Writes Location = `installDir` and PWD = the installer setting
// `initialCommPassword`, both REG_SZ without a terminating NUL, and
// PWDEKEY = 0. Returns 0 when a key or value could not be written, else 1.
int WriteCommEngineSettings();

// When no version remains recorded, deletes "Comm Engine" with its
// "Security" subkey (and a "CurrentVersion" below that); "SOFTWARE\JEX"
// stays. Nothing is reported.
void RemoveCommEngineSettings();

// Moves the logger data files JEXELOG.* of `directory` (all but JEXELOG.EXE
// and JEXELOG.INI) into `installDir`; a file is deleted only once its copy
// succeeded. When `directory` is `installDir` under another spelling, the
// files are already in place and nothing happens. Nothing is reported.
void MoveLoggerFiles(const char *directory);

// On the NT kinds after the install was recorded: migrates an older
// install, writes `installDir` + "\JEX_NT.INI" and records it in the
// install history. Returns 0 after "Out of disk space" while moving an
// engine DLL or writing the logger file (nothing of it is then left or
// recorded), else 1.
int FinishNtInstall();
