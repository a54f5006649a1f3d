// The installed driver's version against the one setup carries, and the
// notice on Windows 95/98 when the installed one is missing or older.
#include <cstdint>
#include <cstdio>

#include "common/version_signature.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/profile_text.h"
#include "setup/engine/version_signature_scan.h"
#include "setup/system/driver_install.h"
#include "setup/system/driver_paths.h"

namespace {

// The version text of the driver file at `path` into `text` of `size`
// bytes; the empty text when the file holds no version signature record.
void ReadDriverVersion(const char *path, char *text, int size)
{
    std::uint8_t record[VERSION_SIGNATURE_SIZE];
    char version[VERSION_TEXT_SIZE] = "";
    if (ReadVersionSignature(path, record)) FormatVersionText(record, version);
    CopyText(text, size, version);
}

}  // namespace

DriverVersionState CompareDriverVersions(int fromMedium)
{
    static_assert(VERSION_TEXT_SIZE <= INSTALLED_DRIVER_VERSION_MAX + 1);
    char compared[DRIVER_PATH_SIZE];
    std::snprintf(compared, sizeof compared, "%s\\%s", fromMedium ? gSetup.sourceDir : gSetup.installDir,
                  gSetup.driverFileName);
    ReadDriverVersion(compared, gSetup.newDriverVersion, sizeof gSetup.newDriverVersion);

    char installed[DRIVER_PATH_SIZE];
    BuildInstalledDriverPath(gSetup.driverFileName, installed);
    if (_access(installed, 0) != 0) {
        gSetup.installedDriverVersion[0] = '\0';
        return NotInstalled;
    }
    ReadDriverVersion(installed, gSetup.installedDriverVersion, sizeof gSetup.installedDriverVersion);
    const int order = CompareTextIgnoringCase(gSetup.installedDriverVersion, gSetup.newDriverVersion);
    if (order < 0) return InstalledOlder;
    if (order > 0) return InstalledNewer;
    return SameVersion;
}

void ShowDriverNotice(DriverVersionState state, const char *installedVersion, const char *includedVersion)
{
    char text[512];
    if (state == NotInstalled) {
        CopyText(text, sizeof text,
                 "There is no JEX driver installed on your system.\n\nYou must install the JEX driver by "
                 "choosing\nSystem in the Control Panel.");
    } else if (state == InstalledOlder) {
        std::snprintf(text, sizeof text,
                      "The JEX driver installed on your system (v%s) is older\nthan the driver included with "
                      "Vandrel (v%s).\n\nThe JEX driver included with Vandrel is not\nMicrosoft-certified.  "
                      "However, it has been tested and\ncertified by JEX.\n\nYou must install the JEX driver by "
                      "choosing\nSystem in the Control Panel.",
                      installedVersion, includedVersion);
    } else {
        return;
    }
    MessageBoxA(gSetup.mainWindow, text, gSetup.caption, MB_ICONWARNING);
}
