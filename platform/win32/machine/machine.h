// A simulated Windows machine: a folder on the host that holds
//
//   machine.toml   the settings (see settings.h)
//   drives/C/ ...  the folder of each fixed drive (as the settings name it)
//   registry.reg   the registry, a REGEDIT4 file written whole after each change
//   ran.log        the command lines programs asked to run
//   running.toml   the programs running in it (system_state.h)
//   groups.toml    Program Manager's groups (programs/progman.h)
//   events.log     what happened in it (event_log.h)
//
// The Win32 calls of the stand-in act on the current machine (see
// MachineScope). Without a current machine the file calls take paths as host
// paths unchanged, which lets the C runtime serve host files in tests.
//
// Paths: a Windows path is parsed (windows_path.h), its drive mapped to the
// drive's host folder, and each name matched without regard to case against
// the host folder's entries, keeping the case found on the host; a name that
// does not exist keeps the case given, so that a file created through it has
// that case. Removable drives map to the folder "diskN" of the medium they
// hold, or are not ready when empty.
//
// File attributes live in the host file's permission bits, so that they
// survive copies and need no side file: owner-write clear is read-only,
// owner-execute is archive, group-execute is system, other-execute is
// hidden. The read-only attribute is enforced by the stand-in itself, so it
// holds when the host process runs as root.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/win32/include/windef.h"
#include "platform/win32/machine/settings.h"

namespace win32 {

class RegistryStore;
class SystemState;

// What a Windows path names on the machine.
struct PathInfo {
    // 0; ERROR_FILE_NOT_FOUND when only the last name is missing;
    // ERROR_PATH_NOT_FOUND when a directory on the way is missing or the
    // drive does not exist; ERROR_NOT_READY for an empty removable drive;
    // or a syntax error of ParseWindowsPath.
    DWORD error = 0;
    std::string host;     // host path (set when error is 0 or ERROR_FILE_NOT_FOUND)
    std::string full;     // the full Windows path, with the case found on the host
    char drive = 0;       // 0 for a host path taken unchanged
    bool device = false;  // a device name (NUL, CON, ...): exists when its directory does
    bool directory = false;
    bool root = false;    // the root folder of a drive

    bool Exists() const { return error == 0; }
};

// Free space of a drive, in clusters.
struct DriveSpace {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t freeClusters = 0;
    std::uint64_t totalClusters = 0;
};

class Machine {
public:
    // Makes a new machine in `folder` (created if missing, refused if it
    // already holds a machine.toml) with the usual folders and a fresh
    // registry of the kind. Null with `error` set on failure.
    static std::unique_ptr<Machine> Create(const std::string &folder, const MachineSettings &settings,
                                           std::string &error);
    // Opens an existing machine. Null with `error` set on failure.
    static std::unique_ptr<Machine> Open(const std::string &folder, std::string &error);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    const std::string &Folder() const { return folder_; }
    const MachineSettings &Settings() const { return settings_; }
    MachineSettings &Settings() { return settings_; }
    // Writes machine.toml (whole or not at all).
    bool SaveSettings(std::string &error) const;

    RegistryStore &Registry() { return *registry_; }
    // The programs running in the machine and the objects of the programs
    // the stand-in runs for it (system_state.h).
    SystemState &System();

    // Resolves a path as a program names it (see the top of this file).
    PathInfo Resolve(const char *path) const;
    // Host folder of a drive's root; empty when the drive does not exist or
    // holds no disk.
    std::string DriveFolder(char letter) const;
    // DriveFolder, with the reason when there is none: ERROR_PATH_NOT_FOUND
    // (no such drive) or ERROR_NOT_READY (empty removable drive).
    DWORD DriveFolder(char letter, std::string &folder) const;

    // Puts disk `disk` of the medium folder `medium` into removable drive
    // `letter` (the drive then shows the folder medium/diskN), or empties it
    // with disk 0. Saved in the settings. False with `error` when the drive
    // is not removable or the disk folder does not exist.
    bool InsertDisk(char letter, const std::string &medium, int disk, std::string &error);

    // Marks a file as held open by a running program: deleting it or
    // opening it for writing then fails as a sharing violation (renaming it
    // works on NT only, see MoveFileExA). Not saved.
    bool HoldFile(const char *path);
    void ReleaseFile(const char *path);
    void ReleaseAllFiles() { held_.clear(); }
    // A held file was renamed: the program holds it under its new name.
    void MoveHold(const std::string &fromHost, const std::string &toHost)
    {
        if (held_.erase(fromHost) != 0) held_.insert(toHost);
    }
    bool IsHeld(const PathInfo &info) const;

    // Space of a drive; false when the drive has no folder.
    bool Space(char letter, DriveSpace &space) const;
    // True when a file on `drive` may grow from `oldSize` to `newSize` bytes.
    // Also false for a write-protected drive.
    bool GrowthFits(char drive, std::uint64_t oldSize, std::uint64_t newSize) const;
    // Books the growth of a file that GrowthFits allowed.
    void BookGrowth(char drive, std::uint64_t oldSize, std::uint64_t newSize);
    // Forgets the space in use, after changes other than growth by writes.
    void ForgetUsage(char drive) const;
    bool WriteProtected(char drive) const;

    // The path GetModuleFileNameA reports, set by the runner of a program.
    std::string moduleFileName;
    // The current directory, a full Windows path.
    std::string currentDirectory = "C:\\";
    // SetErrorMode's flags.
    UINT errorMode = 0;
    // Runs a command line for the C runtime's spawn calls; returns the exit
    // code or -1. Without it the command is only recorded in ran.log and
    // counts as having run with exit code 0.
    std::function<int(const std::string &program, const std::string &commandLine)> commandRunner;

    // Appends a line to ran.log.
    void LogCommand(const std::string &line) const;

    // Trace events of what programs change on the machine, for a person
    // debugging and for tests: `event` names the change ("file.delete",
    // "dir.create", "file.copy", "file.move", "file.move.delayed",
    // "profile.write", "reg.key.create", "reg.key.delete", "reg.value.set",
    // "reg.value.delete", "disk.insert"), `detail` what it acted on.
    std::function<void(const std::string &event, const std::string &detail)> trace;
    void Trace(const char *event, const std::string &detail) const
    {
        if (trace) trace(event, detail);
    }

private:
    explicit Machine(std::string folder);
    std::uint64_t UsedClusters(char drive) const;

    std::string folder_;
    MachineSettings settings_;
    std::unique_ptr<RegistryStore> registry_;
    std::set<std::string> held_;  // host paths
    mutable std::map<char, std::uint64_t> usedClusters_;
    // Last, so that it goes first, while everything it uses is still there.
    std::unique_ptr<SystemState> system_;
};

// The machine the Win32 calls act on; null when there is none.
Machine *CurrentMachine();

// Makes a machine current for its lifetime, restoring the previous one.
class MachineScope {
public:
    explicit MachineScope(Machine &machine);
    ~MachineScope();
    MachineScope(const MachineScope &) = delete;
    MachineScope &operator=(const MachineScope &) = delete;

private:
    Machine *previous_;
};

// Writes `bytes` to `hostPath` whole or not at all: a temporary file beside
// it, flushed, then renamed over it. Returns 0 or the errno of the failure.
int WriteFileAtomically(const std::string &hostPath, const std::string &bytes);

// Reads a whole host file; false when it cannot be read.
bool ReadHostFile(const std::string &hostPath, std::string &bytes);

}  // namespace win32
