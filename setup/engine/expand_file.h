// Expanding one file with LZ32: a compressed source is expanded on the way,
// a plain one copied.
#pragma once

#include "platform/win32/include/windef.h"

// Expands `source` into `target`. The target is created or truncated only
// once the source has opened, so a missing source leaves the target as it
// was. Returns what CopyLZFile returned (the bytes written, or a negative
// LZERROR_* code; LZERROR_WRITE when the target's drive is full), or
// LZERROR_BADINHANDLE when the source does not open and
// LZERROR_BADOUTHANDLE when the target does not. Both files are closed; a
// target that LZERROR_WRITE left cut short is deleted.
LONG ExpandFile(const char *source, const char *target);

// Shows the plain "Out of disk space" box titled "ERROR", owned by `owner`.
void ShowOutOfDiskSpace(HWND owner);
