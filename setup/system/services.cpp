#include "setup/system/services.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/winuser.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"

namespace {

void PauseThread(DWORD milliseconds)
{
    Sleep(milliseconds);
}

// A directory text, a backslash and a program name.
constexpr int IMAGE_PATH_SIZE = DIR_TEXT_MAX + 1 + 16;

SC_HANDLE OpenManager()
{
    return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
}

// 1 when `name` opens and reports SERVICE_RUNNING.
int IsServiceRunning(SC_HANDLE manager, const char *name)
{
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    if (service == nullptr)
        return 0;
    SERVICE_STATUS status{};
    const BOOL queried = QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    return queried && status.dwCurrentState == SERVICE_RUNNING ? 1 : 0;
}

void ShowStillMarkedForDeletion(const char *name)
{
    char text[320];
    std::snprintf(text, sizeof text,
                  "Setup cannot register the service %s because Windows has not yet\n"
                  "finished removing its earlier registration.\n\n"
                  "Restart Windows and run Setup again to register it.",
                  name);
    MessageBoxA(gSetup.mainWindow, text, gSetup.caption, MB_ICONWARNING);
}

// Creates an own-process service that runs as LocalSystem. While Windows
// still removes a deleted service of the name, tries again as
// `gServiceRetry` says and then reports it. Null when the service was not
// created (an existing one is left as it is, silently).
SC_HANDLE CreateJexService(SC_HANDLE manager, const char *name, const char *displayName, DWORD type,
                           DWORD start, const char *image)
{
    for (int attempt = 1;; ++attempt) {
        SC_HANDLE service = CreateServiceA(manager, name, displayName, SERVICE_ALL_ACCESS, type,
                                           start, SERVICE_ERROR_NORMAL, image, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        if (service != nullptr)
            return service;
        if (GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
            return nullptr;
        if (attempt >= gServiceRetry.attempts) {
            ShowStillMarkedForDeletion(name);
            return nullptr;
        }
        gServiceRetry.pause(gServiceRetry.pauseMilliseconds);
    }
}

// Stops the service and, with `remove`, deletes it; nothing is waited for.
void StopService(SC_HANDLE manager, const char *name, int remove)
{
    SC_HANDLE service = OpenServiceA(manager, name, remove ? DELETE | SERVICE_STOP : SERVICE_STOP);
    if (service == nullptr)
        return;
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (remove)
        DeleteService(service);
    CloseServiceHandle(service);
}

// Appends `name` to the list of running services in `text`.
void AppendServiceName(char *text, std::size_t size, int *listed, const char *name)
{
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%s%s", *listed ? ", " : "", name);
    *listed = 1;
}

}  // namespace

SERVICE_RETRY_POLICY gServiceRetry = {20, 500, PauseThread};

int IsBroadcastServiceRunning()
{
    SC_HANDLE manager = OpenManager();
    if (manager == nullptr)
        return 0;
    const int running = IsServiceRunning(manager, "JEXSRV");
    CloseServiceHandle(manager);
    return running;
}

void StartBroadcastService()
{
    SC_HANDLE manager = OpenManager();
    if (manager == nullptr)
        return;
    SC_HANDLE service = OpenServiceA(manager, "JEXSRV", SERVICE_START);
    if (service != nullptr) {
        StartServiceA(service, 0, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

void InstallServices(const char *directory)
{
    SC_HANDLE manager = OpenManager();
    if (manager == nullptr)
        return;
    char image[IMAGE_PATH_SIZE];
    std::snprintf(image, sizeof image, "%s\\JEXSERV.EXE", directory);
    SC_HANDLE service = CreateJexService(
        manager, "JEXSRV", "JEXSRV", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
        gSetup.enableBroadcastService ? SERVICE_AUTO_START : SERVICE_DISABLED, image);
    if (service != nullptr)
        CloseServiceHandle(service);
    if (gSetup.broadcastServiceWasRunning)
        StartBroadcastService();

    if (gSetup.installCommServer) {
        std::snprintf(image, sizeof image, "%s\\JEXCOM.EXE", directory);
        service = CreateJexService(manager, "JEXCOM", "JEX Communications Service",
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, image);
        // An already registered JEXCOM gives no handle and is not started.
        if (service != nullptr) {
            StartServiceA(service, 0, nullptr);
            CloseServiceHandle(service);
        }
    }
    CloseServiceHandle(manager);
}

int CheckRunningServices()
{
    for (int attempt = 1;;) {
        SC_HANDLE manager = OpenManager();
        if (manager == nullptr) {
            // A system without a service control manager runs no service.
            if (GetLastError() == ERROR_CALL_NOT_IMPLEMENTED)
                return 1;
            if (attempt >= gServiceRetry.attempts) {
                MessageBoxA(gSetup.mainWindow,
                            "Setup cannot reach the service control manager to check the\n"
                            "services JEXSRV, JEXCOM and SNMP.",
                            gSetup.caption, MB_ICONWARNING);
                PostMessageA(gSetup.mainWindow, WM_DESTROY, 0, 0);
                return 0;
            }
            ++attempt;
            gServiceRetry.pause(gServiceRetry.pauseMilliseconds);
            continue;
        }
        attempt = 1;
        const int broadcast = IsServiceRunning(manager, "JEXSRV");
        const int comm = IsServiceRunning(manager, "JEXCOM");
        const int snmp = IsServiceRunning(manager, "SNMP");
        if (!broadcast && !comm && !snmp) {
            CloseServiceHandle(manager);
            return 1;
        }
        char text[256] = "Warning: Your system has the following services running: \n\n";
        int listed = 0;
        if (broadcast)
            AppendServiceName(text, sizeof text, &listed, "JEXSRV");
        if (comm)
            AppendServiceName(text, sizeof text, &listed, "JEX Communications Service");
        if (snmp && (gSetup.setupMode == SETUP_MODE_UNINSTALL || gSetup.installSnmpAgent)) {
            AppendServiceName(text, sizeof text, &listed, "SNMP");
        }
        const std::size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used,
                      "\n\nYou must stop all JEX services before continuing.");
        const int answer =
            MessageBoxA(gSetup.mainWindow, text, gSetup.caption, MB_ICONINFORMATION | MB_OKCANCEL);
        CloseServiceHandle(manager);
        // Only OK asks again: Cancel, or a box that could not be shown
        // (MessageBoxA answering 0), ends setup.
        if (answer != IDOK) {
            if (answer == IDCANCEL)
                NoteEnding(ENDING_CANCELLED);  // the user's choice, whatever the caller shows next
            PostMessageA(gSetup.mainWindow, WM_DESTROY, 0, 0);
            return 0;
        }
    }
}

void StopAndDeleteServices()
{
    SC_HANDLE manager = OpenManager();
    if (manager == nullptr)
        return;
    StopService(manager, "JEXSRV", 1);
    StopService(manager, "JEXCOM", 1);
    StopService(manager, "SNMP", 0);  // the system's own service is never deleted
    CloseServiceHandle(manager);
}

void CloseSnmpAgent95()
{
    char agent[DIR_TEXT_MAX + 16];
    std::snprintf(agent, sizeof agent, "%s\\SNMP.EXE", gSetup.windowsDir);
    if (_access(agent, 0) != 0)
        return;
    char interpreter[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("COMSPEC", interpreter, sizeof interpreter);
    if (length == 0 || length >= sizeof interpreter)
        return;  // no command interpreter to run it with
    _spawnl(_P_WAIT, interpreter, interpreter, "/c", "SNMP -close", nullptr);
}
