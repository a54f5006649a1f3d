// The settings of a simulated Windows machine, kept as machine.toml in the
// machine's folder so that a person can read and edit them.
//
// The typed fields below are what the files side of the stand-in needs.
// Every other top-level table of the file (services, groups, privileges,
// Program Manager, SNMP, ...) is kept as it was read in `extra` and written
// back unchanged, so that later parts of the stand-in add their own tables
// without this file knowing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace win32 {

// The Windows kinds the installer tells apart. `Custom` is a version given
// by its numbers that matches none of the short names.
enum class OsKind { Win32s, Nt310, Nt351, Nt4, Win2000, Win95, Win98, Custom };

// What GetVersionExA reports. Platform ids: 0 Win32s, 1 Windows 95/98, 2 NT.
struct OsVersion {
    OsKind kind = OsKind::Nt4;
    std::uint32_t platformId = 2;
    std::uint32_t major = 4;
    std::uint32_t minor = 0;
    std::uint32_t build = 1381;
    std::string csdVersion;  // service pack text, at most 127 characters
};

// The version of a short name (`nt4`, `win95`, ...); false for an unknown one.
bool OsVersionFromName(const std::string &name, OsVersion &version);

// The short name of a kind ("custom" for Custom).
const char *OsKindName(OsKind kind);

// True for Windows 95 and 98. The installer counts every other kind, Win32s
// included, as NT; the stand-in itself gives security, delayed moves and
// the NT registry rules only to real NT (IsNt), not to Win32s.
bool Is9x(const OsVersion &version);
bool IsNt(const OsVersion &version);

// One drive. Sizes are in bytes; the geometry GetDiskFreeSpaceA reports is
// bytesPerSector × sectorsPerCluster per cluster and totalClusters clusters.
struct DriveSettings {
    char letter = 'C';           // upper case
    std::string folder;          // fixed drive: host folder, relative to the machine folder unless absolute
    bool removable = false;      // removable drive: holds one disk of a medium at a time
    bool writeProtected = false; // writes fail with ERROR_WRITE_PROTECT
    std::string medium;          // removable drive: folder of disk1, disk2, ...; empty when no medium
    int disk = 0;                // removable drive: number of the inserted disk, 0 when the drive is empty
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 8;
    std::uint64_t totalClusters = 0;

    std::uint64_t ClusterBytes() const { return std::uint64_t{bytesPerSector} * sectorsPerCluster; }
    std::uint64_t Capacity() const { return ClusterBytes() * totalClusters; }
};

struct ScreenSettings {
    int width = 800;
    int height = 600;
};

struct UserSettings {
    std::string name = "Administrator";
    std::vector<std::string> groups{"Administrators", "Everyone", "Users"};
    std::vector<std::string> privileges{"SeShutdownPrivilege"};

    bool IsAdministrator() const;
};

struct MachineSettings {
    OsVersion os;
    bool versionCallFails = false;  // GetVersionExA returns FALSE
    std::string windowsDir = "C:\\WINNT";
    std::string systemDir = "C:\\WINNT\\SYSTEM32";
    std::vector<DriveSettings> drives;
    ScreenSettings screen;
    UserSettings user;
    std::vector<std::pair<std::string, std::string>> environment;  // name, value
    // Local time: seconds since 1970 in UTC when fixed, else the host clock;
    // the zone is minutes east of UTC.
    std::optional<std::int64_t> fixedTime;
    int utcOffsetMinutes = 0;
    toml::table extra;  // every table this struct does not know, kept as read

    const DriveSettings *FindDrive(char letter) const;
    DriveSettings *FindDrive(char letter);
};

// The usual settings of a fresh machine of a kind: the Windows directory of
// that kind, drive A: (removable, empty) and a fixed drive C: of 2 GB in
// folder drives/C.
MachineSettings DefaultSettings(const OsVersion &os);

// Reads settings from TOML text. On failure returns false with a message
// naming the key and what to give.
bool ParseSettings(const std::string &text, MachineSettings &settings, std::string &error);

// The TOML text of the settings, with comments for a person who edits it.
std::string FormatSettings(const MachineSettings &settings);

}  // namespace win32
