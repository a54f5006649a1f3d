// Cross build: the installer's "platform/win32/include/winerror.h" is the real winerror.h, through
// windows.h.
#pragma once

#include <windows.h>
