// VERSION: the version resource of a program file. The installer reads the
// fixed part, VS_FIXEDFILEINFO, through the root block "\".
#pragma once

#include "platform/win32/include/windef.h"

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;

inline constexpr DWORD VS_FF_DEBUG = 0x01;
inline constexpr DWORD VS_FF_PRERELEASE = 0x02;
inline constexpr DWORD VS_FF_PATCHED = 0x04;
inline constexpr DWORD VS_FF_PRIVATEBUILD = 0x08;
inline constexpr DWORD VS_FF_INFOINFERRED = 0x10;
inline constexpr DWORD VS_FF_SPECIALBUILD = 0x20;

inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VOS__WINDOWS32 = 0x00000004;

inline constexpr DWORD VFT_UNKNOWN = 0;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;
inline constexpr DWORD VFT_DRV = 3;
inline constexpr DWORD VFT2_DRV_SYSTEM = 7;

// The fixed file information, as it lies in the resource (little-endian).
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;  // high 32 bits of the file version
    DWORD dwFileVersionLS;  // low 32 bits
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// Room a caller needs for GetFileVersionInfoA of `path`, and 0 when the
// file cannot be read or holds no well-formed version resource. As on
// Windows NT the room is twice the resource and 4 bytes more, for the
// ANSI copies of its texts that VerQueryValueA hands out. `handle`, when
// given, is set to 0.
DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);

// Copies the version resource of `path` into `data` of `size` bytes, laid
// out for VerQueryValueA. FALSE, with nothing written, when the file has
// none or when `size` is less than GetFileVersionInfoSizeA reports (Windows
// would copy a cut block, which VerQueryValueA could then read beyond).
BOOL WINAPI GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);

// Finds a value in a block filled by GetFileVersionInfoA:
// - "\" gives the VS_FIXEDFILEINFO (length 52); a block whose fixed part is
//   missing, short or without its signature gives FALSE;
// - "\VarFileInfo\Translation" and other binary values give their bytes;
// - "\StringFileInfo\040904E4\FileVersion" and other texts give an ANSI copy
//   (characters outside Latin-1 become '?'), its length in characters with
//   the NUL.
// Names match without regard to case. FALSE, with `*buffer` and `*length`
// untouched, when the path names nothing.
BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID *buffer, PUINT length);
