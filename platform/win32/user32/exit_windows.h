// ExitWindowsEx, as USER32 has it. The machine does not go down at once:
// the request is recorded in the machine's log and kept for the runner of
// the program (which ends the program as Windows would); `jex machine
// restart` then starts the machine again. On the NT kinds the caller needs
// the shutdown privilege enabled (ERROR_PRIVILEGE_NOT_HELD otherwise);
// Windows 95/98 check nothing.
#pragma once

#include "platform/win32/include/windef.h"
#include "platform/win32/include/winerror.h"
#include "platform/win32/machine/machine.h"

inline constexpr UINT EWX_LOGOFF = 0x00;
inline constexpr UINT EWX_SHUTDOWN = 0x01;
inline constexpr UINT EWX_REBOOT = 0x02;
inline constexpr UINT EWX_FORCE = 0x04;
inline constexpr UINT EWX_POWEROFF = 0x08;

BOOL WINAPI ExitWindowsEx(UINT flags, DWORD reserved);

namespace win32 {

// The flags of the last ExitWindowsEx that succeeded in this process, or -1
// when there was none.
long ExitWindowsRequest(Machine &machine);

}  // namespace win32
