// The service control manager of ADVAPI32, with the standard names,
// signatures and results (ANSI functions), over the machine's service
// database (service_database.h). On Windows 95/98 there is no service
// control manager: every call fails with ERROR_CALL_NOT_IMPLEMENTED.
//
// Services run in the machine: a started service is a running program that
// holds its image file (deleting the file fails until it stops); it starts
// only when its file exists and it is not disabled, and it stops at once
// when told to. Rights follow the machine's user: an administrator may do
// everything; another user may connect, enumerate and query, and is
// refused (ERROR_ACCESS_DENIED) when asking for more.
//
// DeleteService marks a service for deletion; its key goes when the last
// handle to it is closed and it does not run (a service stopping goes once
// it has stopped). Until then CreateServiceA of
// the name fails with ERROR_SERVICE_MARKED_FOR_DELETE, and so do
// StartServiceA and a second DeleteService. Handles belong to the Machine
// object (the process); a service still marked when the Machine goes is
// deleted then, as when a process ends.
#pragma once

#include "platform/win32/include/windef.h"
#include "platform/win32/include/winerror.h"

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;
inline constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// The standard rights (DELETE to remove a service, READ_CONTROL) and the
// generic ones are those of windef.h.

inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x001;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x002;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x010;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x020;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;

inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

inline constexpr const char *SERVICES_ACTIVE_DATABASEA = "ServicesActive";

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
static_assert(sizeof(SERVICE_STATUS) == 28, "SERVICE_STATUS is 28 bytes");
using LPSERVICE_STATUS = SERVICE_STATUS *;

// The local machine only (a null or empty name); the active database only
// (null or "ServicesActive", else ERROR_DATABASE_DOES_NOT_EXIST).
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
// Writes the service's key: Type, Start, ErrorControl, ImagePath
// (REG_EXPAND_SZ), DisplayName (the name when none is given), ObjectName
// ("LocalSystem" for a service program without account), Group,
// Tag, DependOnService and DependOnGroup ("+" marks a group in the list).
// The password is never stored. ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE,
// ERROR_DUPLICATE_SERVICE_NAME (display name taken), ERROR_INVALID_NAME,
// ERROR_INVALID_PARAMETER for a type, start or error control out of range.
SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                                DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                                LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                                LPCSTR password);
// ERROR_SERVICE_DOES_NOT_EXIST for a name that is no service.
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Arguments are accepted and not used by the simulated services.
BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR *argv);
// SERVICE_CONTROL_STOP stops a running service, at once or, when the
// settings say stopping takes a while ([scm] stop_pending_calls), after
// that many calls of the manager, in SERVICE_STOP_PENDING meanwhile (a
// second stop then fails with ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
// SERVICE_CONTROL_INTERROGATE reports its state; the simulated services
// accept no other control (ERROR_INVALID_SERVICE_CONTROL).
// ERROR_SERVICE_NOT_ACTIVE when it does not run.
BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL WINAPI DeleteService(SC_HANDLE service);
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);
