// Cross build: the installer's "platform/win32/include/windef.h" is the real windows.h.
#pragma once

#include <windows.h>
