// Helpers shared by the tests of the installer's system steps.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/automation/session.h"
#include "platform/win32/include/windef.h"

namespace jex::test {

// A registry value read through the Win32 calls: its type and bytes.
struct RegValueBytes {
    bool found = false;
    DWORD type = 0;
    std::string bytes;
};
RegValueBytes ReadRegValue(const char *key, const char *name);
bool RegKeyExists(const char *key);

// Creates the service `name` running `image` (made when missing) and, when
// asked, starts it. `name` "SNMP" stands for the system's SNMP service.
void AddService(const std::string &name, const std::string &image, bool start);
// Starts or stops the service; false when that failed.
bool SetServiceRunning(const char *name, bool run);
// The service's state (SERVICE_RUNNING ...), or 0 when it does not exist.
DWORD ServiceState(const char *name);

// Runs `work` on the session's UI thread with a main window in
// `gSetup.mainWindow`; after it, the program parks on a box "done" whose
// answer ends it. The result of `work` lands in `*result`.
void StartWork(win32::automation::Session &session, std::function<int()> work, int *result);
// Waits for a message box whose text holds `textPart` and checks its
// title and MB_* type; returns what is shown (empty when no box came).
win32::automation::Shown ExpectBox(win32::automation::Session &session, const std::string &textPart,
                                   const std::string &title, UINT type);
// Waits for the box "done", answers it and waits for the end. True when
// WM_DESTROY reached the main window while `work` ran.
bool EndWork(win32::automation::Session &session);

}  // namespace jex::test
