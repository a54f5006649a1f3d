// SIDs: the binary form (revision, count, 48-bit authority big-endian, then
// the sub-authorities little-endian), the well-known names, and the SID
// calls of ADVAPI32.
#include <cctype>
#include <cstring>

#include "platform/win32/advapi32/security.h"
#include "platform/win32/advapi32/token_model.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

struct WellKnownSid {
    const char *name;
    const char *sid;
};

constexpr WellKnownSid kWellKnown[] = {
    {"Everyone", "S-1-1-0"},
    {"LOCAL", "S-1-2-0"},
    {"CREATOR OWNER", "S-1-3-0"},
    {"NETWORK", "S-1-5-2"},
    {"BATCH", "S-1-5-3"},
    {"INTERACTIVE", "S-1-5-4"},
    {"SERVICE", "S-1-5-6"},
    {"Authenticated Users", "S-1-5-11"},
    {"SYSTEM", "S-1-5-18"},
    {"Administrators", "S-1-5-32-544"},
    {"Users", "S-1-5-32-545"},
    {"Guests", "S-1-5-32-546"},
    {"Power Users", "S-1-5-32-547"},
    {"Account Operators", "S-1-5-32-548"},
    {"Server Operators", "S-1-5-32-549"},
    {"Print Operators", "S-1-5-32-550"},
    {"Backup Operators", "S-1-5-32-551"},
    {"Replicator", "S-1-5-32-552"},
};

// The machine's own domain, for users and groups without a built-in SID.
constexpr const char *kDomain = "S-1-5-21-1214440339-682003330-725345543";

void PutSub(SidBytes &sid, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        sid.push_back(static_cast<BYTE>(value >> (8 * i)));
}

}  // namespace

bool SidFromText(const std::string &text, SidBytes &sid)
{
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
        return false;
    std::vector<unsigned long long> parts;
    std::size_t pos = 2;
    while (pos <= text.size()) {
        std::size_t end = text.find('-', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end == pos || end - pos > 15)
            return false;
        unsigned long long v = 0;
        for (std::size_t i = pos; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
        }
        parts.push_back(v);
        pos = end + 1;
    }
    // Revision, authority, then 0 to 15 sub-authorities of 32 bits.
    if (parts.size() < 2 || parts[0] != SID_REVISION || parts[1] >= (1ull << 48) ||
        parts.size() - 2 > SID_MAX_SUB_AUTHORITIES) {
        return false;
    }
    SidBytes out{SID_REVISION, static_cast<BYTE>(parts.size() - 2)};
    for (int i = 5; i >= 0; --i)
        out.push_back(static_cast<BYTE>(parts[1] >> (8 * i)));
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] > 0xFFFFFFFFull)
            return false;
        PutSub(out, static_cast<DWORD>(parts[i]));
    }
    sid = std::move(out);
    return true;
}

SidBytes SidOfName(const std::string &name)
{
    SidBytes sid;
    if (SidFromText(name, sid))
        return sid;
    for (const WellKnownSid &w : kWellKnown) {
        if (EqualNoCase(name, w.name)) {
            SidFromText(w.sid, sid);
            return sid;
        }
    }
    SidFromText(kDomain, sid);
    if (EqualNoCase(name, "Administrator")) {
        PutSub(sid, 500);
    } else if (EqualNoCase(name, "Guest")) {
        PutSub(sid, 501);
    } else {
        // A stable relative id from the name (FNV-1a without regard to case),
        // above the ids Windows reserves.
        DWORD h = 2166136261u;
        for (char c : name) {
            h = (h ^ static_cast<BYTE>(std::tolower(static_cast<unsigned char>(c)))) * 16777619u;
        }
        PutSub(sid, 1000 + h % 1000000);
    }
    ++sid[1];
    return sid;
}

std::size_t SidSize(const void *sid)
{
    if (sid == nullptr)
        return 0;
    const auto *b = static_cast<const BYTE *>(sid);
    if (b[0] != SID_REVISION || b[1] > SID_MAX_SUB_AUTHORITIES)
        return 0;
    return 8 + 4u * b[1];
}

std::vector<TokenGroupEntry> TokenGroupsOf(Machine &machine)
{
    const std::vector<TokenGroupSetting> &extra = machine.System().Settings().tokenGroups;
    std::vector<TokenGroupEntry> groups;
    auto add = [&](const std::string &name) {
        TokenGroupEntry e{name, SidOfName(name),
                          SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED};
        for (const TokenGroupSetting &s : extra) {
            if (!EqualNoCase(s.name, name))
                continue;
            if (!s.sid.empty())
                SidFromText(s.sid, e.sid);
            e.attributes = s.attributes;
        }
        groups.push_back(std::move(e));
    };
    for (const std::string &name : machine.Settings().user.groups)
        add(name);
    for (const TokenGroupSetting &s : extra) {
        bool listed = false;
        for (const TokenGroupEntry &g : groups)
            listed = listed || EqualNoCase(g.name, s.name);
        if (!listed)
            add(s.name);
    }
    return groups;
}

SidBytes UserSidOf(const Machine &machine)
{
    return SidOfName(machine.Settings().user.name);
}

bool UserIsAdministrator(Machine &machine)
{
    if (Is9x(machine.Settings().os))
        return true;
    const SidBytes admins = SidOfName("Administrators");
    for (const TokenGroupEntry &g : TokenGroupsOf(machine)) {
        if (g.sid == admins && (g.attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
            (g.attributes & SE_GROUP_ENABLED) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace win32

namespace {

// The SID calls fail on Windows 95/98, as there.
bool NoSecurity()
{
    const win32::Machine *m = win32::CurrentMachine();
    if (m != nullptr && win32::Is9x(m->Settings().os)) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return true;
    }
    return false;
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID *sid)
{
    if (NoSecurity())
        return FALSE;
    if (authority == nullptr || sid == nullptr || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    auto *b = new BYTE[8 + 4u * count];
    b[0] = SID_REVISION;
    b[1] = count;
    std::memcpy(b + 2, authority->Value, 6);
    for (BYTE i = 0; i < count; ++i) {
        for (int k = 0; k < 4; ++k)
            b[8 + 4 * i + k] = static_cast<BYTE>(subs[i] >> (8 * k));
    }
    *sid = b;
    return TRUE;
}

PVOID FreeSid(PSID sid)
{
    delete[] static_cast<BYTE *>(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid)
{
    return win32::SidSize(sid) != 0 ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID sid)
{
    return static_cast<DWORD>(win32::SidSize(sid));
}

BOOL EqualSid(PSID sid1, PSID sid2)
{
    if (NoSecurity())
        return FALSE;
    const std::size_t n1 = win32::SidSize(sid1), n2 = win32::SidSize(sid2);
    if (n1 == 0 || n2 == 0) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return n1 == n2 && std::memcmp(sid1, sid2, n1) == 0 ? TRUE : FALSE;
}
