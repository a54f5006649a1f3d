// The DDE management library's client calls (DDEML), with the standard
// names and signatures (ANSI functions). The server side is the machine's
// own: Program Manager answers service and topic "PROGMAN" when it runs in
// the machine (platform/win32/programs/progman.h). Transactions are
// synchronous; the asynchronous form (TIMEOUT_ASYNC) is refused.
//
// Errors are kept per instance and read with DdeGetLastError.
#pragma once

#include "platform/win32/include/windef.h"

JEX_DECLARE_HANDLE(HCONV);
JEX_DECLARE_HANDLE(HSZ);
JEX_DECLARE_HANDLE(HDDEDATA);

// The security a client asks of the server it connects to, as winnt.h has
// it; CONVCONTEXT holds one in place.
enum SECURITY_IMPERSONATION_LEVEL : int {
    SecurityAnonymous = 0,
    SecurityIdentification = 1,
    SecurityImpersonation = 2,
    SecurityDelegation = 3,
};
using SECURITY_CONTEXT_TRACKING_MODE = BOOLEAN;
struct SECURITY_QUALITY_OF_SERVICE {
    DWORD Length;
    SECURITY_IMPERSONATION_LEVEL ImpersonationLevel;
    SECURITY_CONTEXT_TRACKING_MODE ContextTrackingMode;
    BOOLEAN EffectiveOnly;
};

struct CONVCONTEXT {
    UINT cb;
    UINT wFlags;
    UINT wCountryID;
    int iCodePage;
    DWORD dwLangID;
    DWORD dwSecurity;
    SECURITY_QUALITY_OF_SERVICE qos;
};
using PCONVCONTEXT = CONVCONTEXT *;

using PFNCALLBACK = HDDEDATA(CALLBACK *)(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2,
                                         HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

inline constexpr DWORD APPCLASS_STANDARD = 0x00000000;
inline constexpr DWORD APPCMD_CLIENTONLY = 0x00000010;
inline constexpr DWORD APPCMD_FILTERINITS = 0x00000020;

inline constexpr int CP_WINANSI = 1004;
inline constexpr UINT CF_TEXT = 1;

inline constexpr UINT XCLASS_BOOL = 0x1000;
inline constexpr UINT XCLASS_DATA = 0x2000;
inline constexpr UINT XCLASS_FLAGS = 0x4000;
inline constexpr UINT XTYP_ADVSTART = 0x0030 | XCLASS_BOOL;
inline constexpr UINT XTYP_EXECUTE = 0x0050 | XCLASS_FLAGS;
inline constexpr UINT XTYP_POKE = 0x0090 | XCLASS_FLAGS;
inline constexpr UINT XTYP_REQUEST = 0x00B0 | XCLASS_DATA;

inline constexpr DWORD TIMEOUT_ASYNC = 0xFFFFFFFF;
inline constexpr DWORD DDE_FACK = 0x8000;
inline constexpr DWORD DDE_FNOTPROCESSED = 0x0000;

inline constexpr UINT DMLERR_NO_ERROR = 0;
inline constexpr UINT DMLERR_ADVACKTIMEOUT = 0x4000;
inline constexpr UINT DMLERR_BUSY = 0x4001;
inline constexpr UINT DMLERR_DATAACKTIMEOUT = 0x4002;
inline constexpr UINT DMLERR_DLL_NOT_INITIALIZED = 0x4003;
inline constexpr UINT DMLERR_DLL_USAGE = 0x4004;
inline constexpr UINT DMLERR_EXECACKTIMEOUT = 0x4005;
inline constexpr UINT DMLERR_INVALIDPARAMETER = 0x4006;
inline constexpr UINT DMLERR_LOW_MEMORY = 0x4007;
inline constexpr UINT DMLERR_MEMORY_ERROR = 0x4008;
inline constexpr UINT DMLERR_NOTPROCESSED = 0x4009;
inline constexpr UINT DMLERR_NO_CONV_ESTABLISHED = 0x400A;
inline constexpr UINT DMLERR_POKEACKTIMEOUT = 0x400B;
inline constexpr UINT DMLERR_POSTMSG_FAILED = 0x400C;
inline constexpr UINT DMLERR_REENTRANCY = 0x400D;
inline constexpr UINT DMLERR_SERVER_DIED = 0x400E;
inline constexpr UINT DMLERR_SYS_ERROR = 0x400F;
inline constexpr UINT DMLERR_UNADVACKTIMEOUT = 0x4010;
inline constexpr UINT DMLERR_UNFOUND_QUEUE_ID = 0x4011;

// *instance must be 0 (a new instance) on entry. The callback may be null
// for a client that only sends. DMLERR_SYS_ERROR without a machine.
UINT WINAPI DdeInitializeA(LPDWORD instance, PFNCALLBACK callback, DWORD command, DWORD reserved);
BOOL WINAPI DdeUninitialize(DWORD instance);
HSZ WINAPI DdeCreateStringHandleA(DWORD instance, LPCSTR text, int codePage);
BOOL WINAPI DdeFreeStringHandle(DWORD instance, HSZ hsz);
// Copies the string (cut to size - 1, NUL-terminated) and returns its
// length; with a null buffer, the length only.
DWORD WINAPI DdeQueryStringA(DWORD instance, HSZ hsz, LPSTR buffer, DWORD size, int codePage);
// A null service or topic matches any.
HCONV WINAPI DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT context);
BOOL WINAPI DdeDisconnect(HCONV conv);
// XTYP_EXECUTE: `data`/`size` hold the command string (or `data` is a data
// handle when size is 0xFFFFFFFF); success returns a nonzero value that is
// not a data handle, and DDE_FACK in *result. XTYP_REQUEST: `item` in
// CF_TEXT; success returns a data handle the caller frees. Failure returns
// null with DMLERR_NOTPROCESSED.
HDDEDATA WINAPI DdeClientTransaction(LPBYTE data, DWORD size, HCONV conv, HSZ item, UINT format,
                                     UINT type, DWORD timeout, LPDWORD result);
// Copies at most `max` bytes from `offset`; returns the bytes copied, or
// with a null destination the size of the data.
DWORD WINAPI DdeGetData(HDDEDATA data, LPBYTE destination, DWORD max, DWORD offset);
HDDEDATA WINAPI DdeCreateDataHandle(DWORD instance, LPBYTE source, DWORD size, DWORD offset,
                                    HSZ item, UINT format, UINT command);
BOOL WINAPI DdeFreeDataHandle(HDDEDATA data);
// The instance's last error, which is then cleared.
UINT WINAPI DdeGetLastError(DWORD instance);
