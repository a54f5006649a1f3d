// Cross build: the installer's "platform/win32/ddeml/ddeml.h" is the real DDEML API.
#pragma once

// windows.h first: the header needs its types.
// clang-format off
#include <windows.h>
#include <ddeml.h>
// clang-format on
