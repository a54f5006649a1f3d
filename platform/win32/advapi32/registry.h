// The registry functions of ADVAPI32, on the current machine's registry
// (platform/win32/advapi32/registry_store.h). Standard names, signatures and
// results (ANSI functions); every change is saved at once to the machine's
// registry.reg, whole or not at all.
//
// Security follows the machine's kind and user: on the NT kinds a user who
// is not in Administrators gets ERROR_ACCESS_DENIED when opening or creating
// a key below HKEY_LOCAL_MACHINE with any right to change it, and every call
// needs the right it uses on its handle (KEY_SET_VALUE to set or delete a
// value, KEY_QUERY_VALUE to read, KEY_CREATE_SUB_KEY to create, ...).
// Windows 95/98 and Win32s check nothing.
#pragma once

#include "platform/win32/include/windef.h"
#include "platform/win32/include/winerror.h"

using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
// DELETE, READ_CONTROL, WRITE_DAC, WRITE_OWNER and MAXIMUM_ALLOWED: windef.h.
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// A null or empty subkey opens a new handle to `key` itself.
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
// Creates the key and every missing key on the way; `disposition` tells
// whether it was created or opened. The class, options and security
// attributes are accepted and not kept.
LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                            REGSAM desired, LPVOID securityAttributes, PHKEY result,
                            LPDWORD disposition);
LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
// Stores exactly `size` bytes of `data` (a REG_SZ written without its NUL
// stays without it). A null or empty name is the default value.
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE *data,
                           DWORD size);
// ERROR_FILE_NOT_FOUND for a missing value; ERROR_MORE_DATA with the size
// needed in *size when the buffer is too small (the buffer is not written);
// with a null `data`, only the type and size.
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD size);
// On the NT kinds a key with subkeys is refused (ERROR_ACCESS_DENIED); on
// Windows 95/98 the whole tree goes. A null subkey is ERROR_INVALID_PARAMETER.
LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName);
// ERROR_INVALID_HANDLE for a handle that is not open.
LONG WINAPI RegCloseKey(HKEY key);
// Subkeys and values by index, in their order of creation;
// ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA when a name or the data
// does not fit. Name sizes are in characters without the NUL.
LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                          LPSTR keyClass, LPDWORD classSize, FILETIME *lastWriteTime);
LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize);
