// The JEX services of the NT kinds: the broadcast service JEXSRV
// (JEXSERV.EXE) and the communications service JEXCOM (JEXCOM.EXE), and the
// system's SNMP service that loads the JEX SNMP agent. Setup creates and
// starts the JEX services at the end of an install, stops and deletes them
// before an uninstall, and will not go on while any of the three runs. On
// Windows 95/98 the only step is closing the SNMP agent program.
//
// Every operation opens its own connection to the service control manager
// and closes every handle it opened before it returns.
#pragma once

#include "platform/win32/include/windef.h"

// How the two retry loops wait: opening the service control manager in
// CheckRunningServices, and creating a service that Windows still has
// marked for deletion. Between attempts `pause` is called with
// `pauseMilliseconds`; after `attempts` failed attempts the operation gives
// up with a message that names the service.
struct SERVICE_RETRY_POLICY {
    int attempts;             // at least 1
    DWORD pauseMilliseconds;  // between two attempts
    void (*pause)(DWORD milliseconds);
};

// 20 attempts half a second apart: Windows removes a deleted service within
// moments of its last handle closing.
extern SERVICE_RETRY_POLICY gServiceRetry;

// 1 when JEXSRV is in the running state; 0 when it is not, or when the
// manager, the service or its status cannot be had.
int IsBroadcastServiceRunning();

// Creates JEXSRV for `directory` + "\JEXSERV.EXE" (automatic when
// `enableBroadcastService` is set, else disabled), restarts it when it ran
// at program start, and with `installCommServer` creates and starts JEXCOM
// for `directory` + "\JEXCOM.EXE". A service already registered keeps its
// registration. A service still marked for deletion is retried as
// `gServiceRetry` says, then reported by name.
void InstallServices(const char *directory);

// Starts JEXSRV; a failure (a disabled service) is not reported.
void StartBroadcastService();

// Asks the user to stop JEXSRV, JEXCOM and SNMP while any of them runs (SNMP
// only in uninstall mode or with the SNMP option). Returns 1 when none runs;
// 0 when the user chose Cancel, or when the service control manager could
// not be opened within `gServiceRetry` (after a message): WM_DESTROY has
// then been posted to `mainWindow`, which ends the program once the current
// step returns.
int CheckRunningServices();

// Stops and deletes JEXSRV and JEXCOM and stops SNMP, without waiting for
// the stops. Nothing is reported.
void StopAndDeleteServices();

// On Windows 95/98: closes the SNMP agent program with "SNMP -close" through
// the command interpreter, when the Windows directory holds SNMP.EXE, and
// waits for it.
void CloseSnmpAgent95();
