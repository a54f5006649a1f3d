#include "setup/system/privileges.h"

#include "platform/win32/advapi32/security.h"
#include "platform/win32/kernel32/process.h"

namespace {

// The token's groups are read into this many bytes; a token that needs
// more counts as no administrator.
constexpr DWORD TOKEN_GROUPS_SIZE = 1024;

}  // namespace

int IsAdministrator()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token))
        return 0;
    // Aligned for the SID pointers the record holds.
    alignas(TOKEN_GROUPS) BYTE buffer[TOKEN_GROUPS_SIZE];
    DWORD needed = 0;
    const BOOL read = GetTokenInformation(token, TokenGroups, buffer, sizeof buffer, &needed);
    CloseHandle(token);
    if (!read)
        return 0;

    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return 0;
    }
    const TOKEN_GROUPS *groups = reinterpret_cast<const TOKEN_GROUPS *>(buffer);
    int member = 0;
    for (DWORD i = 0; i < groups->GroupCount && !member; ++i) {
        if (EqualSid(groups->Groups[i].Sid, administrators))
            member = 1;
    }
    FreeSid(administrators);
    return member;
}

int EnableShutdownPrivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return 0;
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
        CloseHandle(token);
        return 0;
    }
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const BOOL adjusted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
    return adjusted ? 1 : 0;
}
