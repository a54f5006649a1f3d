// Cross build: the installer's "platform/win32/advapi32/registry.h" is the real registry API of
// windows.h.
#pragma once

#include <windows.h>
