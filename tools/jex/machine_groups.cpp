#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/machine/machine.h"
#include "platform/win32/programs/progman.h"
#include "tools/jex/command.h"
#include "tools/jex/machine_services.h"

namespace jex {

int MachineGroups(int argc, char **argv)
{
    if (argc != 3)
        return UsageError("machine", "groups DIR");
    std::string settings;
    if (!win32::ReadHostFile(std::string(argv[2]) + "/machine.toml", settings)) {
        std::fprintf(stderr,
                     "jex machine: %s: no machine.toml (make a machine with `jex machine new`)\n",
                     argv[2]);
        return 1;
    }
    std::vector<win32::ProgmanGroup> groups;
    std::string error;
    if (!win32::LoadProgmanGroups(argv[2], groups, error)) {
        std::fprintf(stderr, "jex machine: %s\n", error.c_str());
        return 1;
    }
    if (groups.empty())
        std::printf("no program groups\n");
    for (const win32::ProgmanGroup &g : groups) {
        std::printf("%s  (%s, %zu item%s)\n", g.name.c_str(), g.file.c_str(), g.items.size(),
                    g.items.size() == 1 ? "" : "s");
        for (const win32::ProgmanItem &i : g.items) {
            std::printf("    %-28s %s\n", i.name.c_str(), i.command.c_str());
            std::printf("    %-28s in %s, icon %s,%d\n", "", i.directory.c_str(),
                        i.iconPath.c_str(), i.iconIndex);
        }
    }
    return 0;
}

}  // namespace jex
