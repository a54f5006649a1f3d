// The program group "JEX Vandrel" in Program Manager, built and read back
// over DDE conversations with service and topic "PROGMAN", and the App
// Paths key of the management program ZORUVO.EXE.
#pragma once

#include "platform/win32/ddeml/ddeml.h"

// Sends one command string over a conversation of its own (10 seconds at
// most). Returns the transaction's result: nonzero when Program Manager
// executed the command, zero when no conversation opened or it failed.
HDDEDATA SendProgmanCommand(DWORD instance, const char *command);

// Writes App Paths\Zoruvo.exe, creates the group and adds the items of the
// version in `installDir`; sets `versionText` from ZORUVO.EXE's version
// signature record (kept as the script gave it when the program carries
// none). Returns 0 after "Unable to add group to Program Manager" when the
// group could not be created, else 1.
int CreateProgramGroup(DWORD instance);

// Empties the group and, on the NT kinds, adds back the items of the
// versions that remain (`remaining` of them, the last recorded one giving
// the ReadMe item); on 95/98 deletes the group. A missing Program Manager
// or an unusable group description leaves nothing to add back; nothing is
// reported.
void RemoveVersionFromGroup(const char *directory, int remaining);
