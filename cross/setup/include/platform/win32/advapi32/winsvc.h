// Cross build: the installer's "platform/win32/advapi32/winsvc.h" is the real service control API
// of windows.h.
#pragma once

#include <windows.h>
