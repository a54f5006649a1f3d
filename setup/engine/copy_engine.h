// The work behind the copy page: bringing the shared runtime libraries up to
// date, the install directory, the uninstaller copy, the listed files from
// the distribution disks with their share of the progress bar, and the
// driver steps.
#pragma once

#include "platform/win32/include/windef.h"

// Status text control of the copy page: the target path being copied.
inline constexpr int COPY_STATUS_CONTROL = 1013;

// Runs the install's copy work with `page`, the copy page, as owner of its
// message boxes, holder of the status text and of the progress bar framed by
// `progressRect`. Returns 1 on success; 0 when a disk prompt was cancelled,
// a target drive was full (after "Out of disk space"), or a step of the
// system integration failed.
int CopyInstallation(HWND page);

// Creates every missing directory along `path`. Returns 1 when the
// directory still does not exist afterwards, errno then holding why the
// last directory that could not be made failed (ENOSPC: a full drive); 0
// when it exists.
int CreateDirectoryChain(const char *path);
