// The service keys of the miniport jexi2o and of the class driver JexDisk,
// and re-enabling a disabled miniport.
#include <cstdio>
#include <cstring>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/winuser.h"
#include "setup/system/driver_install.h"
#include "setup/system/driver_paths.h"
#include "setup/shell/setup_state.h"

namespace {

const char MINIPORT_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\jexi2o";
const char SERVICES_KEY[] = "System\\CurrentControlSet\\Services";

LONG SetDword(HKEY key, const char *name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

LONG SetText(HKEY key, const char *name, const char *text)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
}

// The miniport's service key, written only when setup has to create it.
// Returns 0 when creating it or writing a value failed.
int CreateMiniportKey()
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, MINIPORT_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS) {
        return 0;
    }
    const int written = SetDword(key, "ErrorControl", 1) == ERROR_SUCCESS && SetDword(key, "Start", 0) == ERROR_SUCCESS &&
                        SetDword(key, "Type", 1) == ERROR_SUCCESS &&
                        SetText(key, "Group", "SCSI Miniport") == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// Opens HKLM SYSTEM, CurrentControlSet, Services and jexi2o one level at a
// time with KEY_READ. keys[0..3] get the handles that opened (the rest
// null); returns 1 when all four opened.
int OpenMiniportKeyChain(HKEY keys[4])
{
    const char *const names[4] = {"SYSTEM", "CurrentControlSet", "Services", "jexi2o"};
    HKEY parent = HKEY_LOCAL_MACHINE;
    for (int i = 0; i < 4; ++i) keys[i] = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (RegOpenKeyExA(parent, names[i], 0, KEY_READ, &keys[i]) != ERROR_SUCCESS) {
            keys[i] = nullptr;
            return 0;
        }
        parent = keys[i];
    }
    return 1;
}

void CloseKeyChain(HKEY keys[4])
{
    for (int i = 3; i >= 0; --i) {
        if (keys[i] != nullptr) RegCloseKey(keys[i]);
    }
}

}  // namespace

namespace {

// Registers the miniport with the service manager as a boot-start kernel
// driver of the group "SCSI Miniport". A failure is ignored: 95/98 has no
// service manager, and on NT the service may already exist.
void CreateMiniportService()
{
    char imagePath[DRIVER_PATH_SIZE];
    BuildSystemDriverPath(gSetup.driverFileName, imagePath);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        return;
    }
    SC_HANDLE service = CreateServiceA(manager, "jexi2o", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_BOOT_START, SERVICE_ERROR_NORMAL, imagePath, "SCSI Miniport",
                                       nullptr, nullptr, nullptr, nullptr);
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

}  // namespace

int RegisterDriver()
{
    CreateMiniportService();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, MINIPORT_KEY, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);  // an existing key keeps its values
    } else if (!CreateMiniportKey()) {
        return 0;
    }
    CopyDriverFile();
    CopyDriverInf();
    RegisterClassDriver(gSetup.classDriverPresent != 0);
    return 1;
}

int RegisterClassDriver(int startAtBoot)
{
    std::fputs("JexDisk.sys Installer\n", stdout);
    std::fputs("Opening Service Key:\n", stdout);
    std::fputs("\tHKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\n", stdout);

    HKEY services = nullptr;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERVICES_KEY, 0, KEY_ALL_ACCESS, &services) == ERROR_SUCCESS &&
        RegCreateKeyExA(services, "JexDisk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) ==
            ERROR_SUCCESS) {
        static const BYTE dependOnGroup[15] = "SCSI miniport\0";  // with the list's closing NUL
        static_cast<void>(SetDword(key, "Start", startAtBoot ? 0 : 4) == ERROR_SUCCESS &&
                          SetDword(key, "Type", 1) == ERROR_SUCCESS &&
                          SetDword(key, "ErrorControl", 1) == ERROR_SUCCESS &&
                          SetText(key, "Group", "SCSI Class") == ERROR_SUCCESS &&
                          SetDword(key, "Tag", 1) == ERROR_SUCCESS &&
                          RegSetValueExA(key, "DependOnGroup", 0, REG_MULTI_SZ, dependOnGroup,
                                         sizeof dependOnGroup) == ERROR_SUCCESS);
    } else {
        key = nullptr;
    }
    if (key != nullptr) RegCloseKey(key);
    if (services != nullptr) RegCloseKey(services);
    return 1;
}

int IsDriverInstalled()
{
    if (IsWin9xKind(gSetup.osKind)) {
        char path[DIR_TEXT_MAX + 64];
        std::snprintf(path, sizeof path, "%s\\SYSTEM%s%s", gSetup.windowsDir, gSetup.driverSubdir,
                      gSetup.driverFileName);
        return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
    }
    HKEY keys[4];
    const int installed = OpenMiniportKeyChain(keys);
    CloseKeyChain(keys);
    return installed;
}

int EnableDisabledDriver()
{
    HKEY keys[4];
    if (!OpenMiniportKeyChain(keys)) {
        CloseKeyChain(keys);
        return 0;
    }
    DWORD start = 0;
    DWORD type = 0;
    DWORD size = sizeof start;
    if (RegQueryValueExA(keys[3], "Start", nullptr, &type, reinterpret_cast<BYTE *>(&start), &size) !=
        ERROR_SUCCESS) {
        CloseKeyChain(keys);
        return 0;
    }
    int result = 1;
    if (start > 3 && MessageBoxA(gSetup.mainWindow, "The JEXI2O driver is disabled now.\n\n Do you want to enable it?",
                                 gSetup.caption, MB_ICONQUESTION | MB_YESNO) == IDYES) {
        HKEY writable = nullptr;
        LONG status = RegOpenKeyExA(keys[2], "jexi2o", 0, KEY_ALL_ACCESS, &writable);
        if (status == ERROR_SUCCESS) {
            status = SetDword(writable, "Start", 0);
            RegCloseKey(writable);
        }
        if (status != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(status));
            ReportLastError();
            result = 0;
        }
    }
    CloseKeyChain(keys);
    return result;
}

void ReportLastError()
{
    char *text = nullptr;
    const DWORD error = GetLastError();
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error, 0x400,
                       reinterpret_cast<LPSTR>(&text), 0, nullptr) != 0 &&
        text != nullptr) {
        MessageBoxA(nullptr, text, "GetLastError", MB_ICONINFORMATION);
        LocalFree(text);
        return;
    }
    // A code without a system text is shown by its number.
    char number[32];
    std::snprintf(number, sizeof number, "Error %lu", static_cast<unsigned long>(error));
    MessageBoxA(nullptr, number, "GetLastError", MB_ICONINFORMATION);
}
