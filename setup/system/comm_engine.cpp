#include "setup/system/comm_engine.h"

#include <cstring>

#include "platform/win32/advapi32/registry.h"
#include "setup/engine/install_history.h"
#include "setup/shell/setup_state.h"
#include "setup/system/installer_settings.h"
#include "setup/system/registry_keys.h"

namespace {

constexpr const char COMM_ENGINE_KEY[] = "SOFTWARE\\JEX\\Comm Engine";
constexpr const char SECURITY_KEY[] = "SOFTWARE\\JEX\\Comm Engine\\Security";

// Writes PWD and PWDEKEY into the open Security key. The password is read
// into a buffer of this call and cleared again after the write.
int WriteSecurityValues(HKEY security)
{
    char password[INSTALLER_SETTING_MAX + 1];
    if (!ReadInitialCommPassword(password))
        return 0;  // a password that would be cut is not stored at all
    const LONG written =
        RegSetValueExA(security, "PWD", 0, REG_SZ, reinterpret_cast<const BYTE *>(password),
                       static_cast<DWORD>(std::strlen(password)));
    ForgetSecret(password, sizeof password);
    if (written != ERROR_SUCCESS)
        return 0;
    const DWORD key = 0;
    return RegSetValueExA(security, "PWDEKEY", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&key),
                          sizeof key) == ERROR_SUCCESS
               ? 1
               : 0;
}

}  // namespace

int WriteCommEngineSettings()
{
    // The engine reads Location and PWD by their text length: no NUL.
    if (!WriteTextValue(COMM_ENGINE_KEY, "Location", gSetup.installDir, 0))
        return 0;
    HKEY security = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, SECURITY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &security, &disposition) != ERROR_SUCCESS) {
        return 0;
    }
    const int written = WriteSecurityValues(security);
    RegCloseKey(security);
    return written;
}

void RemoveCommEngineSettings()
{
    if (GetRecordCount() != 0)
        return;
    const char *const chain[] = {"Comm Engine", "Security", "CurrentVersion"};
    DeleteKeyChain("SOFTWARE\\JEX", chain, 3);
}
