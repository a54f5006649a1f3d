#include "tests/setup-system/system_test_support.h"

#include <gtest/gtest.h>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/machine.h"
#include "setup/shell/setup_state.h"

namespace jex::test {
namespace {

bool gDestroyed = false;

LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        gDestroyed = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

RegValueBytes ReadRegValue(const char *key, const char *name)
{
    RegValueBytes value;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return value;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegQueryValueExA(opened, name, nullptr, &value.type, data, &size) == ERROR_SUCCESS) {
        value.found = true;
        value.bytes.assign(reinterpret_cast<const char *>(data), size);
    }
    RegCloseKey(opened);
    return value;
}

bool RegKeyExists(const char *key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

void AddService(const std::string &name, const std::string &image, bool start)
{
    if (_access(image.c_str(), 0) != 0) {
        FILE *file = _fsopen(image.c_str(), "w", _SH_DENYNO);
        ASSERT_NE(file, nullptr) << image;
        std::fputs("service program", file);
        std::fclose(file);
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service =
        CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << name << ": " << GetLastError();
    if (start) {
        EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << name << ": " << GetLastError();
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

bool SetServiceRunning(const char *name, bool run)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceA(manager, name, run ? SERVICE_START : SERVICE_STOP);
    SERVICE_STATUS status{};
    const BOOL done = run ? StartServiceA(service, 0, nullptr)
                          : ControlService(service, SERVICE_CONTROL_STOP, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return done != FALSE;
}

DWORD ServiceState(const char *name)
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return 0;
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    DWORD state = 0;
    if (service != nullptr) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status))
            state = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

void StartWork(win32::automation::Session &session, std::function<int()> work, int *result)
{
    gDestroyed = false;
    session.Start([work, result] {
        WNDCLASSA mainClass{};
        mainClass.lpfnWndProc = MainWindowProc;
        mainClass.lpszClassName = "TestMainWindow";
        RegisterClassA(&mainClass);
        gSetup.mainWindow =
            CreateWindowExA(0, "TestMainWindow", gSetup.caption, WS_OVERLAPPED | WS_VISIBLE, 0, 0,
                            640, 480, nullptr, nullptr, nullptr, nullptr);
        *result = work();
        // Lets a posted WM_DESTROY arrive before the test looks.
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        MessageBoxA(nullptr, "done", "test", MB_OK);
        DestroyWindow(gSetup.mainWindow);
        gSetup.mainWindow = nullptr;
        return *result;
    });
}

win32::automation::Shown ExpectBox(win32::automation::Session &session, const std::string &textPart,
                                   const std::string &title, UINT type)
{
    std::string error;
    win32::automation::Shown shown;
    if (!session.WaitForMessageBox(textPart, error) || !session.Current(shown, error)) {
        ADD_FAILURE() << textPart << ": " << error;
        return {};
    }
    EXPECT_EQ(shown.title, title) << textPart;
    EXPECT_EQ(shown.boxType, type) << textPart;
    return shown;
}

bool EndWork(win32::automation::Session &session)
{
    std::string error;
    EXPECT_TRUE(session.WaitForMessageBox("done", error)) << error;
    const bool destroyed = gDestroyed;
    EXPECT_TRUE(session.Answer(IDOK, error)) << error;
    int exitCode = 0;
    EXPECT_TRUE(session.WaitForEnd(exitCode, error)) << error;
    return destroyed;
}

}  // namespace jex::test
