// The basic Win32 types, with the sizes they have in 32-bit Windows where the
// installer's code depends on them (DWORD and LONG are 32 bits). Handles are
// pointer-sized opaque values, as in the Windows headers.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORDLONG = std::uint64_t;
using FLOAT = float;

using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = ULONG_PTR;
using SIZE_T = ULONG_PTR;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using COLORREF = DWORD;
using LCID = DWORD;

using PVOID = void *;
using LPVOID = void *;
using LPCVOID = const void *;
using LPSTR = char *;
using LPCSTR = const char *;
using PSTR = char *;
using PCSTR = const char *;
using LPBYTE = BYTE *;
using LPWORD = WORD *;
using LPDWORD = DWORD *;
using PDWORD = DWORD *;
using LPLONG = LONG *;
using PLONG = LONG *;
using LPBOOL = BOOL *;
using PBOOL = BOOL *;
using PUINT = UINT *;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// The calling conventions of Win32 routines and of the callbacks a program
// hands to Windows (window and dialog procedures, DDE callbacks): __stdcall
// on 32-bit Windows; the variadic wsprintfA and the C runtime have the C
// convention. The 64-bit stand-in has a single convention, so the names are
// empty here; our declarations and the installer's own callbacks carry
// them so that the same source builds for Windows.
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

// Opaque handle types: distinct pointer types, as with STRICT.
#define JEX_DECLARE_HANDLE(name) \
    struct name##__ {            \
        int unused;              \
    };                           \
    using name = name##__ *

using HANDLE = void *;
using PHANDLE = HANDLE *;
JEX_DECLARE_HANDLE(HWND);
JEX_DECLARE_HANDLE(HINSTANCE);
JEX_DECLARE_HANDLE(HKEY);
JEX_DECLARE_HANDLE(HDC);
JEX_DECLARE_HANDLE(HBRUSH);
JEX_DECLARE_HANDLE(HPEN);
JEX_DECLARE_HANDLE(HFONT);
JEX_DECLARE_HANDLE(HRGN);
JEX_DECLARE_HANDLE(HBITMAP);
JEX_DECLARE_HANDLE(HICON);
JEX_DECLARE_HANDLE(HMENU);
JEX_DECLARE_HANDLE(SC_HANDLE);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void *;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using PHKEY = HKEY *;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT *;
using LPCRECT = const RECT *;

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT *;

struct SIZE {
    LONG cx;
    LONG cy;
};

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

inline constexpr WORD LOWORD(DWORD_PTR l) { return static_cast<WORD>(l & 0xFFFF); }
inline constexpr WORD HIWORD(DWORD_PTR l) { return static_cast<WORD>((l >> 16) & 0xFFFF); }
inline constexpr BYTE LOBYTE(DWORD_PTR w) { return static_cast<BYTE>(w & 0xFF); }
inline constexpr BYTE HIBYTE(DWORD_PTR w) { return static_cast<BYTE>((w >> 8) & 0xFF); }
inline constexpr DWORD MAKELONG(WORD low, WORD high)
{
    return static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16);
}
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

inline constexpr DWORD MAX_PATH = 260;

// Standard and generic access rights, as winnt.h has them: the bits every
// kind of object (registry keys, services, tokens) shares.
using ACCESS_MASK = DWORD;
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK MAXIMUM_ALLOWED = 0x02000000;
inline constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
inline constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
inline constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
inline constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
