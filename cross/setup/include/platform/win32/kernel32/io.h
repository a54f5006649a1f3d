// Cross build: the installer's "platform/win32/kernel32/io.h" is the low-level I/O of the system C
// runtime (MSVCRT).
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <io.h>
