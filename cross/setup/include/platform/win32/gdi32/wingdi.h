// Cross build: the installer's "platform/win32/gdi32/wingdi.h" is the real GDI32 of windows.h.
#pragma once

#include <windows.h>
