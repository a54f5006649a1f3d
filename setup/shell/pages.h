// The page handlers: one per dialog, bound by the main window at WM_CREATE.
#pragma once

#include "platform/win32/user32/winuser.h"
#include "setup/shell/shell.h"

INT_PTR CALLBACK WelcomePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK DirectoryPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK VersionListPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ConfirmPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CopyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ExitConfirmPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK OptionsPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PleaseWaitProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Common to all pages: the WM_CTLCOLOR... answer. Returns 1 and sets
// `result` when `message` is one of them.
int AnswerPageColors(UINT message, WPARAM wParam, INT_PTR *result);

// The page handler bound to a dialog id (100 to 107), or null before the
// binding or for another id.
DLGPROC BoundPageProc(int dialogId);
// Binds (or with 0 unbinds) the page handlers of dialogs 100 to 107.
void BindPageProcs(int bind);

// Opens dialog `dialogId` as a modal page owned by the main window.
void OpenPage(int dialogId);

// Message boxes with the caption as title (MB_ICONINFORMATION unless given).
int ShowInfo(HWND owner, const char *text);

// The uninstall of `directory` run from the welcome and version list pages:
// please-wait around UninstallVersion, then the result box. Returns its result.
int RunPageUninstall(const char *directory);

// The directory page's character rules: true when `text` may be a path name.
bool IsValidPathName(const char *text);
// Completes a typed directory that is not absolute (its second character
// is not a colon) below `sourceDir`. Returns 0 when the result does not fit
// DIR_TEXT_MAX characters, leaving `installDir` unchanged.
int CompleteInstallDir(char *installDir, const char *sourceDir);
// True when every file the install puts into `installDir` (the script's
// targets, and the installer's own 8.3-named files) has a path LZ32 can
// open: at most OFS_MAXPATHNAME - 1 characters.
bool InstallDirHoldsItsFiles(const char *installDir);
// Available bytes on the drive of `root` ("C:\"), or 0 with `ok` cleared
// when GetDiskFreeSpaceA fails.
unsigned long long AvailableBytes(const char *root, int *ok);
