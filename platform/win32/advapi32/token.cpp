// The process token: OpenProcessToken, GetTokenInformation,
// LookupPrivilegeValueA, AdjustTokenPrivileges, and CloseHandle for token
// handles. The token is the machine's user (token_model.h); which held
// privileges are enabled is the state of the process (the Machine object).
#include <cstring>
#include <map>
#include <set>
#include <unistd.h>

#include "platform/win32/advapi32/security.h"
#include "platform/win32/advapi32/token_model.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/kernel32/process.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

struct Privilege {
    const char *name;
    DWORD luid;
};

constexpr Privilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
};

const Privilege *FindPrivilege(const std::string &name)
{
    for (const Privilege &p : kPrivileges) {
        if (EqualNoCase(name, p.name))
            return &p;
    }
    return nullptr;
}

const Privilege *FindPrivilege(const LUID &luid)
{
    for (const Privilege &p : kPrivileges) {
        if (luid.HighPart == 0 && luid.LowPart == p.luid)
            return &p;
    }
    return nullptr;
}

// The token state of the process.
struct TokenState {
    explicit TokenState(Machine &) { enabled.insert(23); }  // SeChangeNotifyPrivilege
    std::map<ULONG_PTR, DWORD> handles;                     // open token handles and their rights
    std::set<DWORD> enabled;                                // LUIDs enabled (when held)
};

// The privileges the user holds, in the order of the table.
std::vector<const Privilege *> Held(const Machine &m)
{
    std::vector<const Privilege *> held;
    for (const Privilege &p : kPrivileges) {
        for (const std::string &name : m.Settings().user.privileges) {
            if (EqualNoCase(name, p.name)) {
                held.push_back(&p);
                break;
            }
        }
    }
    return held;
}

bool IsHeld(const Machine &m, DWORD luid)
{
    for (const Privilege *p : Held(m)) {
        if (p->luid == luid)
            return true;
    }
    return false;
}

// The machine and the rights of a token handle; null with the last error set.
Machine *TokenOf(HANDLE token, DWORD need, TokenState *&state)
{
    Machine *m = CurrentMachine();
    if (m == nullptr || Is9x(m->Settings().os)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    state = &m->System().Part<TokenState>();
    auto it = state->handles.find(reinterpret_cast<ULONG_PTR>(token));
    if (it == state->handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((it->second & need) != need) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return m;
}

// Writes SIDs with their attributes as SID_AND_ATTRIBUTES at `array`,
// the SIDs after the array; `buffer` has room for all (see NeededFor).
void PutGroups(BYTE *buffer, std::size_t arrayOffset, const std::vector<TokenGroupEntry> &groups)
{
    auto *array = reinterpret_cast<SID_AND_ATTRIBUTES *>(buffer + arrayOffset);
    std::size_t sidOffset = arrayOffset + groups.size() * sizeof(SID_AND_ATTRIBUTES);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::memcpy(buffer + sidOffset, groups[i].sid.data(), groups[i].sid.size());
        array[i].Sid = buffer + sidOffset;
        array[i].Attributes = groups[i].attributes;
        sidOffset += groups[i].sid.size();
    }
}

std::size_t SidBytesOf(const std::vector<TokenGroupEntry> &groups)
{
    std::size_t n = 0;
    for (const TokenGroupEntry &g : groups)
        n += g.sid.size();
    return n;
}

}  // namespace

bool PrivilegeEnabled(Machine &machine, const std::string &name)
{
    const Privilege *p = FindPrivilege(name);
    if (Is9x(machine.Settings().os) || p == nullptr || !IsHeld(machine, p->luid))
        return false;
    return machine.System().Part<TokenState>().enabled.count(p->luid) != 0;
}

// Closes a token handle; false when `handle` is none.
bool CloseTokenHandle(HANDLE handle)
{
    Machine *m = CurrentMachine();
    if (m == nullptr)
        return false;
    return m->System().Part<TokenState>().handles.erase(reinterpret_cast<ULONG_PTR>(handle)) != 0;
}

}  // namespace win32

using win32::Machine;
using win32::TokenState;

HANDLE GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(::getpid());
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == GetCurrentProcess())
        return TRUE;
    if (win32::CloseTokenHandle(handle))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token)
{
    Machine *m = win32::CurrentMachine();
    if (m == nullptr || win32::Is9x(m->Settings().os)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (token == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD access =
        desiredAccess == 0x02000000 /* MAXIMUM_ALLOWED */ ? TOKEN_ALL_ACCESS : desiredAccess;
    if ((access & ~TOKEN_ALL_ACCESS) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    win32::SystemState &s = m->System();
    const ULONG_PTR h = s.NewHandle();
    s.Part<TokenState>().handles[h] = access;
    *token = reinterpret_cast<HANDLE>(h);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                         PDWORD returnLength)
{
    TokenState *state = nullptr;
    Machine *m = win32::TokenOf(token, TOKEN_QUERY, state);
    if (m == nullptr)
        return FALSE;
    if (returnLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);  // Windows faults on a null length
        return FALSE;
    }
    std::vector<win32::TokenGroupEntry> entries;
    std::size_t arrayOffset = 0, needed = 0;
    switch (infoClass) {
    case TokenUser:
        entries.push_back({m->Settings().user.name, win32::UserSidOf(*m), 0});
        arrayOffset = offsetof(TOKEN_USER, User);
        needed = sizeof(TOKEN_USER) + win32::SidBytesOf(entries);
        break;
    case TokenGroups:
        entries = win32::TokenGroupsOf(*m);
        arrayOffset = offsetof(TOKEN_GROUPS, Groups);
        needed =
            arrayOffset + entries.size() * sizeof(SID_AND_ATTRIBUTES) + win32::SidBytesOf(entries);
        break;
    case TokenPrivileges: {
        const auto held = win32::Held(*m);
        needed = offsetof(TOKEN_PRIVILEGES, Privileges) + held.size() * sizeof(LUID_AND_ATTRIBUTES);
        *returnLength = static_cast<DWORD>(needed);
        if (info == nullptr || length < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto *tp = static_cast<TOKEN_PRIVILEGES *>(info);
        tp->PrivilegeCount = static_cast<DWORD>(held.size());
        for (std::size_t i = 0; i < held.size(); ++i) {
            tp->Privileges[i].Luid = LUID{held[i]->luid, 0};
            const bool on = state->enabled.count(held[i]->luid) != 0;
            tp->Privileges[i].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    *returnLength = static_cast<DWORD>(needed);
    if (info == nullptr || length < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto *bytes = static_cast<BYTE *>(info);
    if (infoClass == TokenGroups)
        static_cast<TOKEN_GROUPS *>(info)->GroupCount = static_cast<DWORD>(entries.size());
    win32::PutGroups(bytes, arrayOffset, entries);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid)
{
    Machine *m = win32::CurrentMachine();
    if (m == nullptr || win32::Is9x(m->Settings().os)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    if (systemName != nullptr && *systemName != '\0') {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    const win32::Privilege *p = name != nullptr ? win32::FindPrivilege(std::string(name)) : nullptr;
    if (p == nullptr || luid == nullptr) {
        SetLastError(p == nullptr ? ERROR_NO_SUCH_PRIVILEGE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *luid = LUID{p->luid, 0};
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState, PDWORD returnLength)
{
    TokenState *state = nullptr;
    const DWORD need = TOKEN_ADJUST_PRIVILEGES | (previousState != nullptr ? TOKEN_QUERY : 0);
    Machine *m = win32::TokenOf(token, need, state);
    if (m == nullptr)
        return FALSE;
    if (!disableAll && newState == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The changes: (luid, enable), only for held privileges.
    std::vector<std::pair<DWORD, bool>> changes;
    bool notAll = false;
    if (disableAll) {
        for (DWORD luid : state->enabled)
            changes.push_back({luid, false});
    } else {
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES &la = newState->Privileges[i];
            const win32::Privilege *p = win32::FindPrivilege(la.Luid);
            if (p == nullptr || !win32::IsHeld(*m, p->luid)) {
                notAll = true;
                continue;
            }
            changes.push_back({p->luid, (la.Attributes & SE_PRIVILEGE_ENABLED) != 0});
        }
    }
    if (previousState != nullptr) {
        const std::size_t needed =
            offsetof(TOKEN_PRIVILEGES, Privileges) + changes.size() * sizeof(LUID_AND_ATTRIBUTES);
        if (returnLength != nullptr)
            *returnLength = static_cast<DWORD>(needed);
        if (bufferLength < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        previousState->PrivilegeCount = static_cast<DWORD>(changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            previousState->Privileges[i].Luid = LUID{changes[i].first, 0};
            previousState->Privileges[i].Attributes =
                state->enabled.count(changes[i].first) ? SE_PRIVILEGE_ENABLED : 0;
        }
    }
    for (const auto &[luid, enable] : changes) {
        if (enable) {
            state->enabled.insert(luid);
        } else {
            state->enabled.erase(luid);
        }
    }
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}
