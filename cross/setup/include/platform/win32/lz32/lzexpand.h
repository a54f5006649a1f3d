// Cross build: the installer's "platform/win32/lz32/lzexpand.h" is the real LZ32 API.
#pragma once

// windows.h first: the header needs its types.
// clang-format off
#include <windows.h>
#include <lzexpand.h>
// clang-format on
