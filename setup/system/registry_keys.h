// Registry helpers shared by the system steps, all under HKEY_LOCAL_MACHINE.
#pragma once

#include "platform/win32/include/windef.h"

// Creates or opens `path` (no class, options 0, KEY_ALL_ACCESS) and writes
// the REG_SZ `name` = `text`, counting the terminating NUL when `withNul`
// is set. Returns 1 when both succeeded, else 0; the key is closed.
int WriteTextValue(const char *path, const char *name, const char *text, int withNul);

// Opens `root` and below it each of `chain[0]` ... `chain[count - 2]` in
// turn (KEY_ALL_ACCESS), then deletes `chain[count - 1]` below the deepest
// and every key of the chain below its parent, deepest first; `root` itself
// stays. Keys and handles that are missing are passed over; nothing is
// reported.
void DeleteKeyChain(const char *root, const char *const *chain, int count);
