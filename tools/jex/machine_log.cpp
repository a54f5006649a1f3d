#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/kernel32.h"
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

int MachineService(int argc, char **argv)
{
    const char *usage = "service DIR start|stop NAME";
    if (argc != 5)
        return UsageError("machine", usage);
    const bool start = std::strcmp(argv[3], "start") == 0;
    if (!start && std::strcmp(argv[3], "stop") != 0)
        return UsageError("machine", usage);
    std::string error;
    std::unique_ptr<win32::Machine> m = win32::Machine::Open(argv[2], error);
    if (!m) {
        std::fprintf(stderr, "jex machine: %s\n", error.c_str());
        return 1;
    }
    win32::MachineScope scope(*m);
    // Through the service control manager, with its rules and rights.
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc =
        scm != nullptr ? OpenServiceA(scm, argv[4], start ? SERVICE_START : SERVICE_STOP) : nullptr;
    SERVICE_STATUS status{};
    const BOOL ok = svc != nullptr && (start ? StartServiceA(svc, 0, nullptr)
                                             : ControlService(svc, SERVICE_CONTROL_STOP, &status));
    const DWORD e = GetLastError();
    if (svc != nullptr)
        CloseServiceHandle(svc);
    if (scm != nullptr)
        CloseServiceHandle(scm);
    if (!ok) {
        char text[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, e, 0, text, sizeof text, nullptr);
        std::fprintf(stderr, "jex machine: %s %s: error %u %s", argv[3], argv[4], e,
                     text[0] ? text : "\n");
        return 1;
    }
    std::printf("%s %s\n", start ? "started" : "stopped", argv[4]);
    return 0;
}

}  // namespace jex
