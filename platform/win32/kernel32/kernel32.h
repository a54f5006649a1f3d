// KERNEL32 as the installer uses it: files and directories, drives, system
// facts, error codes and messages, profile files. Standard names and
// signatures (ANSI functions). The calls act on the current machine
// (platform/win32/machine/machine.h); without one, file paths are host paths.
#pragma once

#include "platform/win32/include/windef.h"
#include "platform/win32/include/winerror.h"

// --- last error -------------------------------------------------------------
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// --- waiting -----------------------------------------------------------------
// Suspends the calling thread for `milliseconds` (0 gives up the rest of the
// time slice).
void WINAPI Sleep(DWORD milliseconds);

// --- system facts -----------------------------------------------------------
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
using LPOSVERSIONINFOA = OSVERSIONINFOA *;

// Fills the record from the machine's settings. Fails with
// ERROR_INVALID_PARAMETER unless dwOSVersionInfoSize is 148, and fails when
// the settings say so (version_call_fails).
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

// Both return the length copied (without the NUL), or, when the buffer is
// too small, the size needed including the NUL and copy nothing.
UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size);

// The running program's path (Machine::moduleFileName) for a null module.
// When it does not fit, the first `size` characters are copied without NUL,
// `size` is returned and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// The machine's environment (COMSPEC, ...); same size rules as above.
DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
// Sets the process error mode and returns the previous one.
UINT WINAPI SetErrorMode(UINT mode);

void WINAPI GetLocalTime(SYSTEMTIME *time);

// --- current directory and full paths ---------------------------------------
// The same size rules as GetWindowsDirectoryA.
DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);
// Fails with the error of the path when it is not an existing directory.
BOOL WINAPI SetCurrentDirectoryA(LPCSTR path);
// The full form of `path` against the current directory (nothing need
// exist); `filePart`, when given, points at its last name.
DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR *filePart);

// --- drives -----------------------------------------------------------------
// `root` is "X:\" (null: the current drive). Cluster counts above 2^32 - 1
// are reported as 2^32 - 1.
BOOL WINAPI GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters);
BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER *freeToCaller,
                                ULARGE_INTEGER *totalBytes, ULARGE_INTEGER *totalFree);

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
UINT WINAPI GetDriveTypeA(LPCSTR root);

// --- files and directories --------------------------------------------------
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

DWORD WINAPI GetFileAttributesA(LPCSTR path);
BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes);
BOOL WINAPI DeleteFileA(LPCSTR path);
BOOL WINAPI CreateDirectoryA(LPCSTR path, LPVOID securityAttributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR path);
// Copies data and attributes. With `failIfExists` an existing target is
// ERROR_FILE_EXISTS. A copy that does not fit the drive is ERROR_DISK_FULL
// and leaves no partial target.
BOOL WINAPI CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists);
BOOL WINAPI MoveFileA(LPCSTR source, LPCSTR target);

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// On the NT kinds MOVEFILE_DELAY_UNTIL_REBOOT appends the pair to
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager
// PendingFileRenameOperations (REG_MULTI_SZ of "\??\source", then "\??\target",
// "!\??\target" with MOVEFILE_REPLACE_EXISTING, or "" to delete), which the
// next restart carries out; only an administrator may. On Windows 95/98 the
// call does not exist: ERROR_CALL_NOT_IMPLEMENTED.
BOOL WINAPI MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags);

// Find first / next over a pattern with DOS wildcards in its last name.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
HANDLE WINAPI FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *data);
BOOL WINAPI FindNextFileA(HANDLE find, WIN32_FIND_DATAA *data);
BOOL WINAPI FindClose(HANDLE find);

// --- messages and local memory ----------------------------------------------
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x0400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x0800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x00FF;
inline constexpr DWORD LANG_NEUTRAL = 0x00;
inline constexpr DWORD SUBLANG_DEFAULT = 0x01;
inline constexpr DWORD MAKELANGID(DWORD primary, DWORD sub) { return (sub << 10) | primary; }

// FORMAT_MESSAGE_FROM_SYSTEM with the system's texts of the error codes the
// stand-in reports, each ending in CR LF as Windows has them. Inserts are
// not supported (the texts have none). With FORMAT_MESSAGE_ALLOCATE_BUFFER,
// `buffer` is really an LPSTR * that receives a LocalAlloc'd text. Returns
// the length without NUL, or 0 (ERROR_MR_MID_NOT_FOUND for an unknown code,
// ERROR_INSUFFICIENT_BUFFER when the text does not fit).
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, void *arguments);

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, the handle itself when it was not allocated here.
HLOCAL WINAPI LocalFree(HLOCAL memory);

// --- profile files ----------------------------------------------------------
// See platform/win32/kernel32/profile_api.cpp for the rules.
DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer,
                                      DWORD size, LPCSTR fileName);
UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
DWORD WINAPI GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName);
