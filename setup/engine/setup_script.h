// The setup script: SETUP.INI (SETUP95.INI on Windows 95/98) beside the
// setup program, a profile file that names the release, the files of the
// installation with their disks and sizes, and optionally an unattended
// install.
//
//   [Main]
//   Version=2.31                        at most 4 characters are read
//   Filecount=3                         1 to 64, at most 2 characters are read
//   file1=1 ZORUVO.EXE ZORUVO.EXE 1024  disk, source name, target name, size;
//                                       fields split at blanks and commas
//   [Autorun]
//   Pathname=C:\Zoruvo                  makes the install unattended
//   Zoruvo=YES  Jexsnmp=..  Driver=YES  Jexscom=..  Jexelog=..  WindowTitle=..
#pragma once

// Reads [Autorun] of `scriptPath`. Returns 1 when it names a Pathname: the
// install is then unattended into that directory, `installDir`, the option
// flags and possibly `caption` are set, and a version already installed
// there (its ZORUVO.EXE exists) has been removed with UninstallVersion and
// `setupMode` set to 1. Returns 0, changing nothing, without a Pathname.
int ReadAutorunSection(const char *scriptPath);

// Reads the script into the file table, `fileCount`, `bytesRequired` and
// `versionText`, then verifies the install history. In uninstall mode only
// the verification runs. Returns 1 on success; 0 after the warning "File
// SETUP.INI missing or invalid." (or SETUP95.INI) when the script is missing
// or unusable: no Filecount or one outside 1 to 64, a file line with fewer
// than four fields or a negative size, or a file name that leaves its
// directory (a drive, a leading backslash or a ".." part). A refused script
// changes nothing, neither the file table, `versionText` nor the history.
int ReadSetupScript();

// Fills `scriptPath` from `sourceDir` and the OS kind.
void BuildScriptPath();
