// Expanding one file with LZ32: a compressed source is expanded on the way,
// a plain one copied.
#pragma once

#include "platform/win32/include/windef.h"

// Expands `source` into `target`. The target is created or truncated only
// once the source has opened, so a missing source leaves the target as it
// was. Returns what CopyLZFile returned (the bytes written, or a negative
// LZERROR_* code), LZERROR_BADINHANDLE when the source does not open, or
// LZERROR_BADOUTHANDLE when the target does not. LZERROR_WRITE means the
// target's drive is full, also when that showed already in creating the
// target; a target that LZERROR_WRITE left cut short is deleted. Both files
// are closed.
LONG ExpandFile(const char *source, const char *target);

// ExpandFile for a file of the system that must never be left half
// written (a driver, a shared library, the uninstaller copy): the source
// is expanded into a scratch file beside `target`, which replaces `target`
// only once it is whole; the old target is renamed aside beside it until
// the new one is in place, and only then deleted. On any failure `target`
// stays as it was and the scratch file is gone. The same results as
// ExpandFile; the scratch copy needs room for the whole file while the old
// one is still there.
LONG ExpandFileWhole(const char *source, const char *target);

// Shows the plain "Out of disk space" box titled "ERROR", owned by `owner`.
void ShowOutOfDiskSpace(HWND owner);
