// Cross build: the installer's "platform/win32/user32/winuser.h" is the real USER32 of windows.h.
#pragma once

#include <windows.h>
