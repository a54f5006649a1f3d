// OpenFile, the 16-bit-era file open of kernel32 that LZOpenFileA builds on,
// with its OFSTRUCT and OF_* styles. An HFILE here is a descriptor of the C
// runtime of kernel32/io.h, so every open goes through the machine's path
// rules.
#pragma once

#include "platform/win32/include/windef.h"

using HFILE = int;
inline constexpr HFILE HFILE_ERROR = -1;

// Longest path an OFSTRUCT holds, with its NUL.
inline constexpr int OFS_MAXPATHNAME = 128;

// What OpenFile tells about the file it opened (or failed to open).
struct OFSTRUCT {
    BYTE cBytes;       // size of this structure
    BYTE fFixedDisk;   // nonzero when the file is on a fixed disk
    WORD nErrCode;     // Win32 error code of a failed open, 0 on success
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];  // the path as opened, NUL-terminated
};
using LPOFSTRUCT = OFSTRUCT *;
static_assert(sizeof(OFSTRUCT) == 136);

// Styles of OpenFile and LZOpenFileA, with their Windows values.
inline constexpr UINT OF_READ = 0x0000;
inline constexpr UINT OF_WRITE = 0x0001;
inline constexpr UINT OF_READWRITE = 0x0002;
inline constexpr UINT OF_SHARE_COMPAT = 0x0000;
inline constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
inline constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
inline constexpr UINT OF_SHARE_DENY_READ = 0x0030;
inline constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
inline constexpr UINT OF_PARSE = 0x0100;
inline constexpr UINT OF_DELETE = 0x0200;
inline constexpr UINT OF_VERIFY = 0x0400;
inline constexpr UINT OF_CANCEL = 0x0800;
inline constexpr UINT OF_CREATE = 0x1000;
inline constexpr UINT OF_PROMPT = 0x2000;
inline constexpr UINT OF_EXIST = 0x4000;
inline constexpr UINT OF_REOPEN = 0x8000;

// Opens `fileName` (or, with OF_REOPEN, the path kept in `reOpenBuff`) as
// `style` asks and fills `reOpenBuff`:
// - OF_READ, OF_WRITE, OF_READWRITE choose the access; OF_CREATE creates the
//   file or truncates it, and opens it for reading and writing;
// - OF_EXIST opens and closes again, returning the (closed) handle number;
// - OF_PARSE only fills the structure and returns 0;
// - the OF_SHARE_* bits are accepted and not enforced (the machine has one
//   process); OF_PROMPT and OF_CANCEL show nothing;
// - OF_DELETE is refused with ERROR_NOT_SUPPORTED: deleting belongs to the
//   C runtime's remove, which keeps the machine's read-only and held-file
//   rules.
// Returns the handle, or HFILE_ERROR with nErrCode set to the Win32 error
// (ERROR_FILE_NOT_FOUND for a missing file, ERROR_ACCESS_DENIED, ...).
HFILE WINAPI OpenFile(LPCSTR fileName, LPOFSTRUCT reOpenBuff, UINT style);
