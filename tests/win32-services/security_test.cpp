// The process token: its groups in the real TOKEN_GROUPS layout, the
// Administrators check as the installer makes it (a 1024-byte buffer, deny-only
// groups counting), the shutdown privilege and ExitWindowsEx.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/advapi32/security.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/kernel32/process.h"
#include "platform/win32/user32/exit_windows.h"
#include "tests/win32-services/services_machine.h"

namespace {

using jex::test::ServicesMachine;

constexpr DWORD kPoison = 0xDEADBEEF;

// The check the installer makes: TokenGroups into 1024 bytes, then the
// Administrators SID compared with each group, whatever its attributes.
int IsAdministrator()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token))
        return 0;
    alignas(8) BYTE buffer[1024];
    DWORD size = 0;
    int answer = 0;
    if (GetTokenInformation(token, TokenGroups, buffer, sizeof buffer, &size)) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID admins = nullptr;
        if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                     0, 0, 0, 0, 0, 0, &admins)) {
            const auto *groups = reinterpret_cast<const TOKEN_GROUPS *>(buffer);
            for (DWORD i = 0; i < groups->GroupCount && answer == 0; ++i) {
                if (EqualSid(groups->Groups[i].Sid, admins))
                    answer = 1;
            }
            FreeSid(admins);
        }
    }
    CloseHandle(token);
    return answer;
}

// The installer's shutdown privilege step: 1 when AdjustTokenPrivileges
// succeeds; `lastError` what it left.
int EnableShutdownPrivilege(DWORD &lastError)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return 0;
    TOKEN_PRIVILEGES tp{};
    int answer = 0;
    if (LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid)) {
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        SetLastError(kPoison);
        answer = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) ? 1 : 0;
        lastError = GetLastError();
    }
    CloseHandle(token);
    return answer;
}

std::string ManyGroups(int n)
{
    std::string list = "\"Users\"";
    for (int i = 0; i < n; ++i)
        list += ", \"Staff " + std::to_string(i) + "\"";
    return list;
}

TEST(Security, UsersAndTheInstallersChecks)
{
    struct Case {
        const char *name;
        std::string user;  // the [user] table and any [[token_group]]
        int admin;
        DWORD adjustError;  // last error after AdjustTokenPrivileges
        BOOL exits;         // ExitWindowsEx(EWX_REBOOT | EWX_FORCE) after the adjustment
    };
    const std::string shutdown =
        "privileges = [\"SeShutdownPrivilege\", \"SeChangeNotifyPrivilege\"]\n";
    const Case cases[] = {
        {"administrator",
         "[user]\nname = \"Administrator\"\ngroups = [\"Everyone\", \"Administrators\"]\n" +
             shutdown,
         1, ERROR_SUCCESS, TRUE},
        {"deny-only administrator",
         "[user]\nname = \"Joe\"\ngroups = [\"Everyone\", \"Administrators\"]\n" + shutdown +
             "[[token_group]]\nname = \"Administrators\"\nattributes = [\"deny_only\"]\n",
         1, ERROR_SUCCESS, TRUE},
        {"administrator with a SID given",
         "[user]\nname = \"Joe\"\ngroups = [\"Everyone\"]\n" + shutdown +
             "[[token_group]]\nname = \"Local admins\"\nsid = \"S-1-5-32-544\"\n",
         1, ERROR_SUCCESS, TRUE},
        // 32 groups need 8 + 32 * 16 bytes of array, 16 + 12 bytes for the
        // SIDs of Administrators and Users and 30 * 28 for the domain groups:
        // 1388 bytes.
        {"administrator in too many groups",
         "[user]\nname = \"Joe\"\ngroups = [\"Administrators\", " + ManyGroups(30) + "]\n" +
             shutdown,
         0, ERROR_SUCCESS, TRUE},
        {"no shutdown privilege",
         "[user]\nname = \"Joe\"\ngroups = [\"Administrators\"]\nprivileges = "
         "[\"SeChangeNotifyPrivilege\"]\n",
         1, ERROR_NOT_ALL_ASSIGNED, FALSE},
        {"plain user", "[user]\nname = \"Joe\"\ngroups = [\"Everyone\", \"Users\"]\n" + shutdown, 0,
         ERROR_SUCCESS, TRUE},
    };
    for (const Case &c : cases) {
        ServicesMachine f("nt4", c.user);
        EXPECT_EQ(IsAdministrator(), c.admin) << c.name;
        DWORD error = 0;
        EXPECT_EQ(EnableShutdownPrivilege(error), 1)
            << c.name << ": a success even when not assigned";
        EXPECT_EQ(error, c.adjustError) << c.name;
        SetLastError(kPoison);
        EXPECT_EQ(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0), c.exits) << c.name;
        if (!c.exits) {
            EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD) << c.name;
        }
        EXPECT_EQ(win32::ExitWindowsRequest(f.machine()),
                  c.exits ? long{EWX_REBOOT | EWX_FORCE} : -1L)
            << c.name;
        EXPECT_NE(f.Log().find(c.exits ? "shutdown ExitWindowsEx 0x6\n" : "refused"),
                  std::string::npos)
            << c.name << "\n"
            << f.Log();
    }
}

TEST(Security, TokenGroupsLayout)
{
    ServicesMachine f(
        "nt4",
        "[user]\nname = \"Joe\"\ngroups = [\"Everyone\", \"Administrators\", \"Staff\"]\n"
        "[[token_group]]\nname = \"Administrators\"\nattributes = [\"deny_only\"]\n"
        "[[token_group]]\nname = \"S-1-5-5-0-999\"\nattributes = [\"mandatory\", \"enabled\", "
        "\"logon_id\"]\n");
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Too small: the size needed, nothing written.
    std::vector<BYTE> small(16, 0xAB);
    DWORD needed = 0;
    SetLastError(kPoison);
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, small.data(),
                                     static_cast<DWORD>(small.size()), &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // 4 groups: Everyone 12, Administrators 16, Staff 28, logon 20 bytes of SID.
    const std::size_t want =
        offsetof(TOKEN_GROUPS, Groups) + 4 * sizeof(SID_AND_ATTRIBUTES) + 12 + 16 + 28 + 20;
    EXPECT_EQ(needed, want);
    EXPECT_EQ(small, std::vector<BYTE>(16, 0xAB));

    std::vector<BYTE> buffer(needed + 8, 0xAB);
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &size));
    EXPECT_EQ(size, want);
    const auto *groups = reinterpret_cast<const TOKEN_GROUPS *>(buffer.data());
    ASSERT_EQ(groups->GroupCount, 4u);
    struct Want {
        std::vector<BYTE> sid;
        DWORD attributes;
    };
    const Want wants[] = {
        {{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 7},
        {{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}, SE_GROUP_USE_FOR_DENY_ONLY},
        {{}, 7},  // a domain SID: checked by its shape below
        {{1, 3, 0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0xE7, 3, 0, 0}, 0xC0000005},
    };
    const BYTE *end = buffer.data() + want;
    for (DWORD i = 0; i < 4; ++i) {
        const auto *sid = static_cast<const BYTE *>(groups->Groups[i].Sid);
        EXPECT_GE(sid,
                  buffer.data() + offsetof(TOKEN_GROUPS, Groups) + 4 * sizeof(SID_AND_ATTRIBUTES))
            << i;
        ASSERT_LE(sid + GetLengthSid(groups->Groups[i].Sid), end)
            << i << ": the SIDs lie inside the buffer";
        EXPECT_EQ(groups->Groups[i].Attributes, wants[i].attributes) << i;
        if (!wants[i].sid.empty()) {
            EXPECT_EQ(std::vector<BYTE>(sid, sid + GetLengthSid(groups->Groups[i].Sid)),
                      wants[i].sid)
                << i;
        } else {
            EXPECT_EQ(GetLengthSid(groups->Groups[i].Sid), 28u) << i;
            EXPECT_EQ(sid[8], 21) << i;
        }
    }
    EXPECT_EQ(buffer[want], 0xAB) << "nothing written past the size";
    CloseHandle(token);
    SetLastError(kPoison);
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, buffer.data(), 1024, &size))
        << "a closed handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(kPoison);
    EXPECT_FALSE(CloseHandle(token));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Security, PrivilegesAndSids)
{
    ServicesMachine f("win2000");
    LUID luid{kPoison, 7};
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "seshutdownprivilege", &luid));
    EXPECT_EQ(luid.LowPart, 19u);
    EXPECT_EQ(luid.HighPart, 0);
    SetLastError(kPoison);
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);

    HANDLE query = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query));
    TOKEN_PRIVILEGES tp{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
    SetLastError(kPoison);
    EXPECT_FALSE(AdjustTokenPrivileges(query, FALSE, &tp, 0, nullptr, nullptr))
        << "needs TOKEN_ADJUST_PRIVILEGES";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The held privileges, shutdown disabled until adjusted.
    alignas(8) BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(query, TokenPrivileges, buffer, sizeof buffer, &size));
    const auto *held = reinterpret_cast<const TOKEN_PRIVILEGES *>(buffer);
    ASSERT_EQ(held->PrivilegeCount, 1u);
    EXPECT_EQ(held->Privileges[0].Luid.LowPart, 19u);
    EXPECT_EQ(held->Privileges[0].Attributes, 0u);
    SetLastError(kPoison);
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0)) << "the privilege is held but not enabled";
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    CloseHandle(query);

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID a = nullptr, b = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &a));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 545, 0, 0, 0, 0, 0, 0, &b));
    EXPECT_TRUE(EqualSid(a, a));
    SetLastError(kPoison);
    EXPECT_FALSE(EqualSid(a, b));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(FreeSid(a), nullptr);
    FreeSid(b);
    SetLastError(kPoison);
    EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &a));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Security, Windows9xHasNone)
{
    ServicesMachine f("win98");
    HANDLE token = nullptr;
    SetLastError(kPoison);
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &luid));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    // Shutting down needs nothing there.
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(win32::ExitWindowsRequest(f.machine()), long{EWX_REBOOT});
}

// The registry's rights follow the same token as the service manager's: a
// deny-only Administrators group opens no write access below HKLM.
TEST(Security, RegistryWriteRightsFollowTheToken)
{
    struct Case {
        const char *name;
        std::string user;
        LONG expected;
    };
    const Case cases[] = {
        {"administrator", "[user]\nname = \"Administrator\"\ngroups = [\"Administrators\"]\n",
         ERROR_SUCCESS},
        {"deny-only administrator",
         "[user]\nname = \"Joe\"\ngroups = [\"Everyone\", \"Administrators\"]\n"
         "[[token_group]]\nname = \"Administrators\"\nattributes = [\"deny_only\"]\n",
         ERROR_ACCESS_DENIED},
        {"plain user", "[user]\nname = \"Joe\"\ngroups = [\"Everyone\", \"Users\"]\n",
         ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        ServicesMachine f("nt4", c.user);
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zoruvo", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  c.expected)
            << c.name;
        if (key != nullptr) {
            RegCloseKey(key);
        }
    }
}

}  // namespace
