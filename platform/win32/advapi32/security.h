// The security calls of ADVAPI32 that a program uses to learn about its own
// process: the process token's groups and privileges, and SIDs to compare
// them with. Standard names, signatures and layouts (TOKEN_GROUPS is the
// real binary layout for the host's pointer size: the count, the array of
// SID_AND_ATTRIBUTES, then the SIDs they point at, all in the caller's
// buffer).
//
// The token follows the machine's settings: the user of [user], a group per
// name of [user].groups and per [[token_group]] table (system_state.h), the
// privileges of [user].privileges, held and disabled until enabled (with
// AdjustTokenPrivileges), except SeChangeNotifyPrivilege, which is enabled.
// On Windows 95/98 there is no security: the calls fail with
// ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include "platform/win32/include/windef.h"
#include "platform/win32/include/winerror.h"

using PSID = void *;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY *;
static_assert(sizeof(SID_IDENTIFIER_AUTHORITY) == 6, "SID_IDENTIFIER_AUTHORITY is 6 bytes");

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NULL_SID_AUTHORITY = {{0, 0, 0, 0, 0, 0}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_LOCAL_SID_AUTHORITY = {{0, 0, 0, 0, 0, 2}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};

inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;
inline constexpr DWORD DOMAIN_ALIAS_RID_GUESTS = 546;
inline constexpr DWORD DOMAIN_ALIAS_RID_POWER_USERS = 547;

inline constexpr BYTE SID_REVISION = 1;
inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[1];
};

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID *;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
static_assert(sizeof(LUID_AND_ATTRIBUTES) == 12, "LUID_AND_ATTRIBUTES is 12 bytes");

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES *;
static_assert(sizeof(TOKEN_PRIVILEGES) == 16, "TOKEN_PRIVILEGES is 16 bytes");

enum TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups = 2,
    TokenPrivileges = 3,
};

inline constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
inline constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
inline constexpr DWORD SE_GROUP_ENABLED = 0x00000004;
inline constexpr DWORD SE_GROUP_OWNER = 0x00000008;
inline constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;
inline constexpr DWORD SE_GROUP_RESOURCE = 0x20000000;
inline constexpr DWORD SE_GROUP_LOGON_ID = 0xC0000000;

inline constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x00000001;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr DWORD SE_PRIVILEGE_REMOVED = 0x00000004;

inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_QUERY_SOURCE = 0x0010;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_ADJUST_GROUPS = 0x0040;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_READ = 0x00020008;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F00FF;

inline constexpr const char *SE_SHUTDOWN_NAME = "SeShutdownPrivilege";

// `process` must be GetCurrentProcess(). The handle is closed with
// CloseHandle.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// TokenUser, TokenGroups and TokenPrivileges (TOKEN_QUERY needed).
// ERROR_INSUFFICIENT_BUFFER with the size needed in *returnLength when the
// buffer is too small; the buffer is then not written.
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                                DWORD length, PDWORD returnLength);
// Privilege names of NT (SeShutdownPrivilege, ...) and their LUIDs;
// ERROR_NO_SUCH_PRIVILEGE for another name. Only the local system (a null
// or empty system name).
BOOL WINAPI LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid);
// Enables or disables held privileges (TOKEN_ADJUST_PRIVILEGES needed, and
// TOKEN_QUERY with a previous state). Succeeds with ERROR_NOT_ALL_ASSIGNED
// as the last error when a privilege asked for is not held, else with
// ERROR_SUCCESS.
BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                                  DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                                  PDWORD returnLength);

// At most 8 sub-authorities (ERROR_INVALID_PARAMETER); the SID is freed
// with FreeSid.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                                     DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4,
                                     DWORD sub5, DWORD sub6, DWORD sub7, PSID *sid);
// Returns null.
PVOID WINAPI FreeSid(PSID sid);
// FALSE with ERROR_SUCCESS for two valid SIDs that differ.
BOOL WINAPI EqualSid(PSID sid1, PSID sid2);
BOOL WINAPI IsValidSid(PSID sid);
DWORD WINAPI GetLengthSid(PSID sid);
