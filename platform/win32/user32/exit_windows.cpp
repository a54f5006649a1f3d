#include "platform/win32/user32/exit_windows.h"

#include <cstdio>

#include "platform/win32/advapi32/token_model.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/system_state.h"

namespace win32 {
namespace {

struct ExitRequest {
    explicit ExitRequest(Machine &) {}
    long flags = -1;
};

}  // namespace

long ExitWindowsRequest(Machine &machine)
{
    return machine.System().Part<ExitRequest>().flags;
}

}  // namespace win32

BOOL ExitWindowsEx(UINT flags, DWORD)
{
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    char text[64];
    std::snprintf(text, sizeof text, "ExitWindowsEx 0x%X", flags);
    // Logging off needs no privilege; shutting down does, on the NT kinds.
    if ((flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) != 0 &&
        !win32::Is9x(m->Settings().os) && !win32::PrivilegeEnabled(*m, "SeShutdownPrivilege")) {
        win32::LogEvent(*m, "shutdown",
                        std::string(text) + " refused: the shutdown privilege is not enabled");
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    win32::LogEvent(*m, "shutdown", text);
    m->System().Part<win32::ExitRequest>().flags = static_cast<long>(flags);
    return TRUE;
}
