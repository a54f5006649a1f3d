#include "setup/system/installer_settings.h"

#include <cstdio>

#include "platform/win32/kernel32/kernel32.h"
#include "setup/engine/profile_text.h"
#include "setup/shell/setup_state.h"

namespace {

constexpr const char SETTINGS_SECTION[] = "Settings";

// The defaults of the settings, used when the machine sets none.
constexpr const char DEFAULT_INITIAL_COMM_PASSWORD[] = "jexcomm";

// Reads setting `key` into `value` (INSTALLER_SETTING_MAX + 1 bytes), or
// its default when the file, the section or the key is missing. Returns 0,
// with `value` empty, for a value longer than INSTALLER_SETTING_MAX, which
// is refused rather than cut.
int ReadInstallerSetting(const char *key, const char *defaultValue, char *value)
{
    char file[DIR_TEXT_MAX + 16];
    std::snprintf(file, sizeof file, "%s\\JEXINST.INI", gSetup.windowsDir);
    char read[INSTALLER_SETTING_MAX + 2];  // one more, to see a value that is too long
    const DWORD length =
        GetPrivateProfileStringA(SETTINGS_SECTION, key, NO_ENTRY, read, sizeof read, file);
    int result = 1;
    if (length > static_cast<DWORD>(INSTALLER_SETTING_MAX)) {
        value[0] = '\0';
        result = 0;
    } else {
        CopyText(value, INSTALLER_SETTING_MAX + 1, IsNoEntry(read) ? defaultValue : read);
    }
    ForgetSecret(read, sizeof read);
    return result;
}

}  // namespace

int ReadInitialCommPassword(char *password)
{
    return ReadInstallerSetting("initialCommPassword", DEFAULT_INITIAL_COMM_PASSWORD, password);
}

void ForgetSecret(char *secret, int size)
{
    volatile char *bytes = secret;
    for (int i = 0; i < size; ++i)
        bytes[i] = 0;
}
