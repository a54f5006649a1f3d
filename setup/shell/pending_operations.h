// Operations of the installer's system integration that the start-up and
// the steps after copying call. They are made by the services, privileges,
// communications engine and Program Manager work of the installer and are
// defined there; this header only declares them as the start-up and the
// sequencer rely on them.
#pragma once

#include "platform/win32/include/windef.h"

// 1 when the JEXSRV service is in the running state.
int IsBroadcastServiceRunning();
// Creates (or re-creates) the management services for `installDir`.
void InstallServices(const char *installDir);
// Moves the event log files of the install in `directory` into `installDir`.
void MoveLoggerFiles(const char *directory);
// The NT kinds' work after recording: migration of an older install and the
// logger configuration file. 1 on success; 0 after "Out of disk space".
int FinishNtInstall();
// Creates the program group and the App Paths over the DDE instance. 1 on
// success; 0 after its own message.
int CreateProgramGroup(DWORD ddeInstance);
// 1 when the process token holds the Administrators group.
int IsAdministrator();
// 1 when SeShutdownPrivilege could be enabled.
int EnableShutdownPrivilege();
