// The token of a machine's user, as the settings give it (security.h): the
// binary SIDs of the user and groups, and the names of well-known SIDs.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/machine/machine.h"

namespace win32 {

using SidBytes = std::vector<BYTE>;

struct TokenGroupEntry {
    std::string name;
    SidBytes sid;
    DWORD attributes = 0;
};

// The SID of a built-in name ("Administrators", "Everyone", "INTERACTIVE",
// ...), of a text "S-1-5-32-544", or, for any other name, a SID of the
// machine's domain with a relative id made from the name.
SidBytes SidOfName(const std::string &name);
// Parses "S-1-..." ; false when it is not a SID.
bool SidFromText(const std::string &text, SidBytes &sid);
// The size of a valid SID at `sid`, or 0.
std::size_t SidSize(const void *sid);

// The groups of the user's token, in order: [user].groups, then the
// [[token_group]] tables that name no group of that list.
std::vector<TokenGroupEntry> TokenGroupsOf(Machine &machine);
SidBytes UserSidOf(const Machine &machine);

// True when the user is an administrator for access checks: the
// Administrators group is in the token and not for deny checks only. On
// 95/98 everyone is.
bool UserIsAdministrator(Machine &machine);

}  // namespace win32

namespace win32 {

// True when the process's token holds the privilege `name` and it is
// enabled (AdjustTokenPrivileges); false on 95/98, which has none.
bool PrivilegeEnabled(Machine &machine, const std::string &name);

}  // namespace win32
