// The token questions: membership of Administrators by the token's groups,
// and enabling the shutdown privilege.
#include <gtest/gtest.h>

#include <string>

#include "setup/system/privileges.h"
#include "tests/win32-services/services_machine.h"

namespace {

// Groups enough that the token's group list needs more than 1024 bytes.
std::string ManyGroups(int n)
{
    std::string list = "\"Users\"";
    for (int i = 0; i < n; ++i)
        list += ", \"Staff " + std::to_string(i) + "\"";
    return list;
}

TEST(Privileges, TokenCases)
{
    struct Case {
        const char *name;
        const char *os;
        std::string user;
        int admin, shutdown;
    };
    const std::string privileges = "privileges = [\"SeShutdownPrivilege\"]\n";
    const Case cases[] = {
        {"administrator", "nt4",
         "[user]\nname = \"Ann\"\ngroups = [\"Everyone\", \"Administrators\"]\n" + privileges, 1,
         1},
        {"deny-only administrator", "nt4",
         "[user]\nname = \"Joe\"\ngroups = [\"Everyone\", \"Administrators\"]\n" + privileges +
             "[[token_group]]\nname = \"Administrators\"\nattributes = [\"deny_only\"]\n",
         1, 1},
        {"administrator by SID", "win2000",
         "[user]\nname = \"Joe\"\ngroups = [\"Everyone\"]\n" + privileges +
             "[[token_group]]\nname = \"Local admins\"\nsid = \"S-1-5-32-544\"\n",
         1, 1},
        {"administrator in too many groups", "nt4",
         "[user]\nname = \"Joe\"\ngroups = [\"Administrators\", " + ManyGroups(30) + "]\n" +
             privileges,
         0, 1},
        {"plain user", "nt4",
         "[user]\nname = \"Joe\"\ngroups = [\"Everyone\", \"Users\"]\n" + privileges, 0, 1},
        {"privilege not held still counts", "nt4",
         "[user]\nname = \"Joe\"\ngroups = [\"Users\"]\nprivileges = []\n", 0, 1},
        {"Windows 95 has no security", "win95", "", 0, 0},
    };
    for (const Case &c : cases) {
        jex::test::ServicesMachine m(c.os, c.user);
        EXPECT_EQ(IsAdministrator(), c.admin) << c.name;
        EXPECT_EQ(EnableShutdownPrivilege(), c.shutdown) << c.name;
    }
}

}  // namespace
