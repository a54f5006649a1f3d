// Cross build: the installer's "platform/win32/kernel32/kernel32.h" is the real KERNEL32 of
// windows.h.
#pragma once

#include <windows.h>
