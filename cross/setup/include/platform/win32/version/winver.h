// Cross build: the installer's "platform/win32/version/winver.h" is the real VERSION API.
#pragma once

// windows.h first: the header needs its types.
// clang-format off
#include <windows.h>
#include <winver.h>
// clang-format on
