// Cross build: the installer's "platform/win32/user32/exit_windows.h" is the real ExitWindowsEx of
// windows.h.
#pragma once

#include <windows.h>
