// The current process and its handles, as KERNEL32 has them: the
// pseudo-handle of the current process, and CloseHandle for the handles the
// stand-in gives out as kernel objects (process tokens).
#pragma once

#include "platform/win32/include/windef.h"
#include "platform/win32/include/winerror.h"

// The pseudo-handle (HANDLE)-1; it needs no closing.
HANDLE WINAPI GetCurrentProcess();
DWORD WINAPI GetCurrentProcessId();
// ERROR_INVALID_HANDLE for a handle that is not open.
BOOL WINAPI CloseHandle(HANDLE handle);
