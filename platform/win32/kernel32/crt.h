// The Windows C runtime as the installer uses it, beside the low-level I/O
// of io.h: the existence and access test, delete, make and remove
// directory, find first and next, text-mode streams, the local time and the
// command runner. The names are the runtime's own underscore names, which
// the host's C library does not have; the standard stream functions
// (fgets, fputs, fprintf, fclose) work on the streams _fsopen gives.
//
// errno values are those of the host's <cerrno> names, chosen as the Windows
// runtime chooses them (ENOENT, EACCES, EEXIST, ENOTEMPTY, EINVAL, ENOSPC).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

using __time64_t = std::int64_t;
using __time32_t = std::int32_t;
using _fsize_t = std::uint32_t;

// Returns 0 when `path` exists and allows `mode`: 0 existence, 2 write,
// 4 read, 6 read and write. -1 with errno ENOENT (missing), EACCES (write
// asked of a read-only file) or EINVAL (another mode).
int _access(const char *path, int mode);

// Deletes a file: 0, or -1 with errno ENOENT or EACCES (read-only, a
// directory, or held by a running program).
int _unlink(const char *path);

// 0, or -1 with errno EEXIST or ENOENT (the parent is missing).
int _mkdir(const char *path);
// 0, or -1 with errno ENOTEMPTY, ENOENT or EACCES.
int _rmdir(const char *path);

inline constexpr unsigned _A_NORMAL = 0x00;
inline constexpr unsigned _A_RDONLY = 0x01;
inline constexpr unsigned _A_HIDDEN = 0x02;
inline constexpr unsigned _A_SYSTEM = 0x04;
inline constexpr unsigned _A_SUBDIR = 0x10;
inline constexpr unsigned _A_ARCH = 0x20;

// The times have 32 bits, as in the runtime's record of the time (its time_t
// had 32 bits).
struct _finddata_t {
    unsigned attrib;
    __time32_t time_create;
    __time32_t time_access;
    __time32_t time_write;
    _fsize_t size;
    char name[260];
};

// Find first and next over a pattern whose last name may hold DOS
// wildcards ("C:\DIR\JEXELOG.*"). _findfirst returns a handle, or -1 with
// errno ENOENT when nothing matches; _findnext returns 0, or -1 with errno
// ENOENT at the end.
std::intptr_t _findfirst(const char *pattern, _finddata_t *data);
int _findnext(std::intptr_t handle, _finddata_t *data);
int _findclose(std::intptr_t handle);

inline constexpr int _SH_DENYRW = 0x10;
inline constexpr int _SH_DENYWR = 0x20;
inline constexpr int _SH_DENYRD = 0x30;
inline constexpr int _SH_DENYNO = 0x40;

// Opens a stream as fopen does ("r", "w", "a", with "+", "t" or "b"; text
// unless "b"). In text mode a line feed is written as CR LF, CR LF reads as a
// line feed and Ctrl-Z ends the input. Null with errno set on failure.
FILE *_fsopen(const char *path, const char *mode, int shareFlag);

// The machine's clock (settable in its settings); the host clock without a
// machine or without a fixed time.
__time64_t _time64(__time64_t *out);
// Local time of the machine's zone; the result lives until the next call on
// the same thread.
tm *_localtime64(const __time64_t *time);

inline constexpr int _P_WAIT = 0;
inline constexpr int _P_NOWAIT = 1;

// Runs a program: the machine's command runner is given the program and the
// command line (the arguments joined by blanks). Without a runner the line
// is recorded in the machine's ran.log and counts as having run with exit
// code 0. Returns the exit code with _P_WAIT, or -1 with errno ENOENT when
// the program's file does not exist on the machine.
std::intptr_t _spawnv(int mode, const char *program, const char *const *argv);
std::intptr_t _spawnl(int mode, const char *program, const char *arg0, ...);

namespace win32 {

// Breaks a time into the parts of the machine's local time, also before
// 1970 (which _localtime64 refuses, as the Windows runtime does).
void LocalTimeParts(__time64_t time, tm &parts);

}  // namespace win32
