// Low-level file I/O of the Windows C runtime, as the installer uses it:
// _open, _read, _write, _lseek, _close. With a current machine
// (platform/win32/machine/machine.h) paths are Windows paths on its drives
// and the machine's rules hold: opening a read-only or held file for
// writing, or writing on a write-protected drive, fails with EACCES; a
// write that does not fit on its drive fails with ENOSPC. Without a machine,
// paths go to the path resolver (see SetPathResolver), by default unchanged.
#pragma once

#include <cstddef>
#include <string>

// _open flags, with the values of the Windows C runtime.
inline constexpr int _O_RDONLY = 0x0000;
inline constexpr int _O_WRONLY = 0x0001;
inline constexpr int _O_RDWR = 0x0002;
inline constexpr int _O_APPEND = 0x0008;
inline constexpr int _O_CREAT = 0x0100;
inline constexpr int _O_TRUNC = 0x0200;
inline constexpr int _O_EXCL = 0x0400;
inline constexpr int _O_TEXT = 0x4000;
inline constexpr int _O_BINARY = 0x8000;

// Opens a file; returns a descriptor of 3 or more, or -1 with errno set.
// Variadic as the runtime's: with _O_CREAT an int permission mode follows
// (nonzero without _S_IWRITE 0x80: the new file is read-only); otherwise
// nothing is read after `flags`.
// Text mode is not supported by this layer (the installer reads raw bytes
// through it); _O_TEXT is refused with EINVAL.
int _open(const char *path, int flags, ...);

// Reads up to `count` bytes; returns the number read, 0 at end of file, or -1.
int _read(int fd, void *buffer, unsigned int count);

// Writes `count` bytes; returns the number written, or -1 with errno set
// (ENOSPC when the drive is full: nothing of a write that does not fit is
// written).
int _write(int fd, const void *buffer, unsigned int count);

// Moves the file position; `origin` is SEEK_SET, SEEK_CUR or SEEK_END.
// Returns the new position, or -1.
long _lseek(int fd, long offset, int origin);

// Closes a descriptor; returns 0, or -1 for a descriptor that is not open.
int _close(int fd);

namespace win32 {

// Maps a path as the program names it to a host path. Returns false when the
// path names nothing the machine can reach (the call then fails with ENOENT).
using PathResolver = bool (*)(const char *path, std::string &hostPath);

// Installs the resolver of the current machine; nullptr restores the
// default, which takes every path as a host path unchanged.
void SetPathResolver(PathResolver resolver);

// Resolves a path with the current resolver.
bool ResolvePath(const char *path, std::string &hostPath);

}  // namespace win32
