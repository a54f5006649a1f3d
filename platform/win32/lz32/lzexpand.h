// LZ32: opening, reading and expanding files that may be SZDD-compressed.
// A compressed file opened for reading gets a handle of its own (from
// LZ_MIN_HANDLE up); a plain file keeps its file handle, and every call
// here then reads it unchanged.
#pragma once

#include "platform/win32/include/windef.h"
#include "platform/win32/kernel32/openfile.h"

inline constexpr INT LZERROR_BADINHANDLE = -1;
inline constexpr INT LZERROR_BADOUTHANDLE = -2;
inline constexpr INT LZERROR_READ = -3;
inline constexpr INT LZERROR_WRITE = -4;
inline constexpr INT LZERROR_GLOBALLOC = -5;
inline constexpr INT LZERROR_GLOBLOCK = -6;
inline constexpr INT LZERROR_BADVALUE = -7;
inline constexpr INT LZERROR_UNKNOWNALG = -8;

// Handles of compressed files are LZ_MIN_HANDLE + slot; at most
// MAX_LZSTATES are open at a time.
inline constexpr INT LZ_MIN_HANDLE = 0x400;
inline constexpr INT MAX_LZSTATES = 16;

// Opens a file as OpenFile does. With OF_READ (share bits allowed) the file
// is then examined as LZInit does and a compressed file gets an LZ handle.
// Returns a handle, or a negative LZERROR_* code: LZERROR_BADINHANDLE when
// the file does not open (the OFSTRUCT's nErrCode tells why), or the error
// of LZInit, in which case the file is closed again.
INT WINAPI LZOpenFileA(LPSTR fileName, LPOFSTRUCT reOpenBuf, WORD style);

// Examines an open file from its start. An SZDD file gets an LZ handle that
// owns `source` from then on; any other file is answered with `source`
// itself, positioned at its start. Errors: LZERROR_BADINHANDLE (no such
// file handle), LZERROR_READ (the magic but a cut-off header),
// LZERROR_UNKNOWNALG (a compression mode other than 'A'),
// LZERROR_GLOBALLOC (all LZ handles in use). On an error `source` stays
// open and belongs to the caller.
INT WINAPI LZInit(INT source);

// Reads up to `count` expanded bytes; returns how many (0 at the end), or
// LZERROR_READ when the compressed stream is cut off or unreadable,
// LZERROR_BADINHANDLE for a bad handle, LZERROR_BADVALUE for a negative
// count.
INT WINAPI LZRead(INT file, CHAR *buffer, INT count);

// Moves the read position in the expanded file (`origin` 0 from the start,
// 1 from the current position, 2 from the end). Returns the new position, or
// LZERROR_BADVALUE for a position before the start or past the end (or a bad
// origin), LZERROR_BADINHANDLE for a bad handle.
LONG WINAPI LZSeek(INT file, LONG offset, INT origin);

// Expands (or copies) `source` to `dest`, a plain file handle. An LZ handle
// is expanded from its current position; a plain file handle is examined
// from its start as LZInit does, and stays the caller's to close. Returns
// the number of bytes written, or one of:
// - LZERROR_BADINHANDLE, LZERROR_BADOUTHANDLE (`dest` is not an open file,
//   or is an LZ handle);
// - LZERROR_READ: the source is cut off or unreadable (its header too);
// - LZERROR_UNKNOWNALG: a compression mode other than 'A';
// - LZERROR_WRITE: the target does not take the bytes (a full drive among
//   others); what was written before stays.
LONG WINAPI LZCopy(INT source, INT dest);

// The older name of LZCopy, with the same behaviour.
LONG WINAPI CopyLZFile(INT source, INT dest);

// Closes an LZ handle with its file, or a plain file handle.
void WINAPI LZClose(INT file);
