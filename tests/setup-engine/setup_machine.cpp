#include "tests/setup-engine/setup_machine.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/version_signature.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"

namespace jex::test {

SetupMachine::SetupMachine(const std::string &os) : MachineFixture(os)
{
    ResetSetupState(&gSetup);
    if (os == "nt4") {
        gSetup.osKind = OS_KIND_NT40;
    } else if (os == "win2000") {
        gSetup.osKind = OS_KIND_NT_OTHER;
    } else if (os == "win95") {
        gSetup.osKind = OS_KIND_WIN95;
    } else if (os == "win98") {
        gSetup.osKind = OS_KIND_WIN98;
    } else {
        throw std::runtime_error("no OS kind for " + os);
    }
    const bool win9x = IsWin9xKind(gSetup.osKind);
    std::strcpy(gSetup.caption, "JEX Setup");
    GetWindowsDirectoryA(gSetup.windowsDir, sizeof gSetup.windowsDir);
    std::strcpy(gSetup.sourceDir, "C:\\MEDIUM");
    MakeDir("C:\\MEDIUM");
    std::strcpy(gSetup.driverSubdir, win9x ? "\\IOSUBSYS\\" : "\\DRIVERS\\");
    std::strcpy(gSetup.driverFileName, win9x ? "jexi2o.mpd" : "jexi2o.sys");
    if (win9x) std::strcpy(gSetup.installDir, "C:\\Program Files\\Zoruvo");
    std::snprintf(gSetup.scriptPath, sizeof gSetup.scriptPath, win9x ? "%s\\SETUP95.INI" : "%s\\SETUP.INI",
                  gSetup.sourceDir);
    std::snprintf(gSetup.historyPath, sizeof gSetup.historyPath, "%s\\JEXSETUP.INI", gSetup.windowsDir);
}

void SetupMachine::AddSmallDrive(std::uint64_t clusters)
{
    win32::DriveSettings d;
    d.letter = 'D';
    d.folder = "drives/D";
    d.sectorsPerCluster = 1;
    d.totalClusters = clusters;
    machine().Settings().drives.push_back(d);
    std::filesystem::create_directories(folder() + "/m/drives/D");
}

std::string SetupMachine::Profile(const std::string &file, const std::string &section, const std::string &key) const
{
    char value[512];
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "<missing>", value, sizeof value, file.c_str());
    return value;
}

bool SetupMachine::Exists(const std::string &windowsPath) const
{
    return _access(windowsPath.c_str(), 0) == 0;
}

std::string SignedFile(int version, char revision, char subRevision, std::size_t size, std::size_t offset)
{
    std::string bytes(size, 'x');
    VERSION_SIGNATURE record = GlobalSetupSignature;
    record.Version = static_cast<std::uint8_t>(version);
    record.Revision = revision;
    record.SubRevision = subRevision;
    std::memcpy(&bytes[offset], &record, sizeof record);
    return bytes;
}

}  // namespace jex::test
