#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/system_state.h"
#include "tools/jex/command.h"
#include "tools/jex/machine_services.h"

namespace jex {

int MachineLog(int argc, char **argv)
{
    if (argc != 3)
        return UsageError("machine", "log DIR");
    std::string settings;
    if (!win32::ReadHostFile(std::string(argv[2]) + "/machine.toml", settings)) {
        std::fprintf(stderr,
                     "jex machine: %s: no machine.toml (make a machine with `jex machine new`)\n",
                     argv[2]);
        return 1;
    }
    for (const std::string &line : win32::ReadEventLog(argv[2]))
        std::printf("%s\n", line.c_str());
    return 0;
}

int MachinePs(int argc, char **argv)
{
    if (argc != 3)
        return UsageError("machine", "ps DIR");
    std::string error;
    std::unique_ptr<win32::Machine> m = win32::Machine::Open(argv[2], error);
    if (!m) {
        std::fprintf(stderr, "jex machine: %s\n", error.c_str());
        return 1;
    }
    const auto &running = m->System().Running();
    if (running.empty())
        std::printf("nothing runs\n");
    for (const win32::RunningProgram &p : running) {
        std::printf("%-8s %-24s %s\n", p.service ? "service" : "program", p.name.c_str(),
                    p.image.empty() ? "(driver)" : p.image.c_str());
    }
    return 0;
}

}  // namespace jex
