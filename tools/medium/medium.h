// Distribution media: a folder of numbered disk folders, disk1, disk2, ...,
// that the installer reads one disk at a time from the same drive. Disk 1
// holds setup.exe and what lies beside it (the setup scripts SETUP.INI and
// SETUP95.INI, OEMSETUP.INF, the runtime libraries as .DL_ files); the files
// the scripts list follow in their order, compressed or plain, each on the
// first disk with room left, so the installer only ever asks for the same
// or a later disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jex::medium {

// One file of the medium. Its bytes come from `sourcePath` (a host path) or,
// when that is empty, from `contents`.
struct MediumFile {
    std::string name;        // listed file: target name in the install directory;
                             // setup file: its name on disk 1 before compression
    std::string sourcePath;
    std::vector<std::uint8_t> contents;
    bool compress = false;   // stored SZDD-compressed, its name ending in '_'
    bool inNtScript = true;  // listed in SETUP.INI (the NT kinds)
    bool in95Script = true;  // listed in SETUP95.INI (Windows 95/98)
};

// The driver's OEMSETUP.INF, which Windows NT 4.0 reads from the medium.
struct DriverInf {
    bool present = false;
    std::string service = "jexi2o";                // service and option name
    std::string file = "jexi2o.sys";               // a listed file
    std::string description = "JEX I2O RAID Adapter";
};

struct Manifest {
    std::string version;             // [Main] Version, at most 4 characters
    std::uint64_t diskCapacity = 0;  // bytes per disk; 0 puts everything on one disk
    std::uint32_t clusterSize = 512; // every file takes whole clusters of a disk
    std::string diskLabel = "JEX Vandrel Disk";  // "<label> #<n>" in OEMSETUP.INF
    std::vector<MediumFile> setupFiles;  // on disk 1, not listed
    std::vector<MediumFile> files;       // listed by the scripts, in order
    // [Autorun] keys (Pathname, Zoruvo, Driver, ...), written to both
    // scripts in this order; none makes an interactive install.
    std::vector<std::pair<std::string, std::string>> autorun;
    DriverInf driver;
};

// Where a file went.
struct PlacedFile {
    std::string storedName;  // name on its disk
    std::string target;      // target name (listed files) or the setup file's name
    int disk = 1;
    std::uint64_t expandedSize = 0;
    std::uint64_t storedSize = 0;
    bool listed = false;
    bool inNtScript = false;
    bool in95Script = false;
};

struct MediumReport {
    int diskCount = 0;
    std::vector<PlacedFile> files;  // setup files, scripts and INF first, then the listed files
};

// Reads a manifest (TOML); source paths are taken relative to the
// manifest's folder. False with a message naming the key or file at fault.
bool LoadManifest(const std::string &path, Manifest &manifest, std::string &error);

// Builds the medium into `outDir`, which must not exist or be empty. The
// disks are built in a folder beside it and moved into place at the end, so
// a failed build leaves nothing behind. False with a message.
bool BuildMedium(const Manifest &manifest, const std::string &outDir, MediumReport &report,
                 std::string &error);

// Writes `manifest` as DIR/medium.toml, with the files it holds in memory
// as source files beside it (files with a source path keep that path).
// Building that manifest makes the same medium. False with a message.
bool WriteManifest(const Manifest &manifest, const std::string &dir, std::string &error);

// The sample medium of the product: every file the installer expects, with
// stand-ins of ours (marked as such in their contents) for the programs
// that are not part of this system.
Manifest ExampleManifest();

}  // namespace jex::medium
