// Cross build: the installer's "platform/win32/kernel32/crt.h" is the system
// C runtime, MSVCRT.DLL: access, unlink, directories, find first and next,
// shared streams, time and spawn.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <direct.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>

// MSVCRT.DLL as Windows 95, 98, NT 4.0 and 2000 ship it has time and
// localtime with a 32-bit time_t and none of the 64-bit routines that later
// runtimes added, so an image that imported _time64 would not load there.
// The installer's _time64 and _localtime64 go to the 32-bit routines (the
// same values up to 2038); a time outside their range has no local time.
inline __time64_t JexTime64(__time64_t *out)
{
    const __time64_t now = _time32(nullptr);
    if (out != nullptr) {
        *out = now;
    }
    return now;
}

inline tm *JexLocalTime64(const __time64_t *time)
{
    if (time == nullptr || *time < 0 || *time > INT_MAX) {
        return nullptr;
    }
    const __time32_t narrow = static_cast<__time32_t>(*time);
    return _localtime32(&narrow);
}

#define _time64      JexTime64
#define _localtime64 JexLocalTime64
