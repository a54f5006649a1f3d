// The texts the medium builder writes: the setup scripts SETUP.INI and
// SETUP95.INI, read by the installer as profile files, and the driver's
// OEMSETUP.INF. Lines end with CR LF, as on the original disks.
#pragma once

#include <string>
#include <vector>

#include "tools/medium/medium.h"

namespace jex::medium {

// Most file lines a script may have: the installer's file table holds 64.
inline constexpr std::size_t kMaxScriptFiles = 64;
// Longest file line the installer reads (its buffer holds 127 characters).
inline constexpr std::size_t kMaxFileLine = 127;
// Longest release version the installer reads.
inline constexpr std::size_t kMaxVersion = 4;

// [Main] with Version, Filecount and one line per listed file of that
// script ("file<k>=<disk> <stored name> <target name> <expanded size>"),
// then [Autorun] when the manifest has one.
std::string SetupScriptText(const Manifest &manifest, const std::vector<PlacedFile> &files,
                            bool ntScript);

// The INF with which Windows NT 4.0 installs the miniport from the medium
// (SCSI adapters, "Have Disk"). `driverFile` is where the driver lies.
std::string OemSetupInfText(const Manifest &manifest, const PlacedFile &driverFile);

// Whether a file name can stand in a script line: not empty, no blanks,
// commas (the field separators), path separators, drive colons, wildcards
// or control characters. `why` tells what is wrong.
bool CheckScriptName(const std::string &name, std::string &why);

}  // namespace jex::medium
