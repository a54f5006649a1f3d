// Cross build: the installer's "platform/win32/kernel32/openfile.h" is the real OpenFile and
// OFSTRUCT of windows.h.
#pragma once

#include <windows.h>
