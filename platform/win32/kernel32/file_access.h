// What the file calls of KERNEL32 and of the C runtime share: resolving a
// path on the current machine (or as a host path without one), the DOS
// attributes of a file, the checks before a change, and the mapping of
// Windows error codes to the C runtime's errno values.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/include/windef.h"
#include "platform/win32/machine/machine.h"

namespace win32 {

// Resolves `path` on the current machine; without one, takes it as a host
// path (error ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when missing).
PathInfo ResolveForCall(const char *path);

// DOS attributes of an existing file or directory (FILE_ATTRIBUTE_*);
// INVALID_FILE_ATTRIBUTES when the host cannot tell.
DWORD HostAttributes(const PathInfo &info);
// Sets the DOS attributes kept in the host permission bits; returns 0 or
// a Windows error.
DWORD SetHostAttributes(const PathInfo &info, DWORD attributes);

// Whether an existing file may be changed (written, deleted, renamed):
// 0, ERROR_ACCESS_DENIED (read-only), ERROR_SHARING_VIOLATION (held by a
// running program) or ERROR_WRITE_PROTECT (write-protected drive).
DWORD CheckChangeable(const PathInfo &info);
// Whether a file may be deleted or renamed: CheckChangeable, and
// ERROR_SHARING_VIOLATION while the program itself holds it open through
// the C runtime (which opens files without delete sharing, as Windows does).
DWORD CheckRemovable(const PathInfo &info);

// True while a descriptor of the C runtime has the host file open.
bool IsOpenByDescriptor(const std::string &hostPath);

// Whether a file may be created on the drive of `info`: 0 or
// ERROR_WRITE_PROTECT.
DWORD CheckCreatable(const PathInfo &info);

// The errno the Windows C runtime gives for a Windows error code.
int ErrnoOfWindowsError(DWORD error);

// The machine's usage of a drive is out of date after a change other than
// a write through the C runtime.
void NoteChange(const PathInfo &info);

// Reports a change to the current machine's trace, if any.
void TraceChange(const char *event, const std::string &detail);

// Size of an existing host file, 0 when it cannot be read.
std::uint64_t HostFileSize(const std::string &hostPath);

// Copies the bytes of one host file to another, refusing what does not fit
// on the target's drive. Returns 0 or a Windows error (ERROR_DISK_FULL); the
// target is removed again when the copy fails.
DWORD CopyHostFile(const PathInfo &source, const PathInfo &target);

}  // namespace win32
