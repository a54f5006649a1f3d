// Cross build: the installer's "platform/win32/advapi32/security.h" is the real token and security
// API of windows.h.
#pragma once

#include <windows.h>
