// What runs in a machine beside its files: the programs running in it (the
// services started, the SNMP agent program), which hold their image files
// while they run, and the objects of the programs the stand-in runs in this
// host process (service handles, the token, DDE conversations), which live
// as long as the Machine object, as a process's handles live as long as the
// process.
//
// The running programs are kept in running.toml in the machine's folder,
// written whole after each change, so that a service started in one run is
// still running when the machine is opened again. A machine that has never
// started (no running.toml) starts when it is first opened: its services set
// to start automatically start then, as at every restart. A restart
// (restart.h) stops every program, and after its pending renames starts
// the programs that start with the machine (StartMachinePrograms of
// service_database.h); this side registers that step with the first
// machine opened.
//
// The settings tables of this side (machine.toml, kept by the files side in
// MachineSettings::extra):
//
//   [[token_group]]   a group of the user's token: name = "Administrators"
//                     (a built-in name, "S-1-..." or any other name, which
//                     gets a SID of the machine's domain), sid = "S-1-..."
//                     (optional), attributes = ["deny_only"] (words of
//                     mandatory, enabled_by_default, enabled, owner,
//                     deny_only, logon_id, resource; or a number). A group of
//                     [user].groups without such a table is mandatory,
//                     enabled by default and enabled.
//   [progman]         runs = true: Program Manager answers DDE (the default)
//   [snmp]            installed = true: the system's SNMP service (NT) or
//                     SNMP agent program SNMP.EXE in the Windows directory
//                     (95/98) is there; starts = true (the default): it
//                     starts with the machine.
//   [scm]             stop_pending_calls = N: a service told to stop stays
//                     in SERVICE_STOP_PENDING (still running, still holding
//                     its file) for the next N calls of the service control
//                     manager, as a real service takes time to stop; 0 (the
//                     default) stops it at once.
//   [[service]]       another service of the system (NT kinds): name,
//                     image = '%SystemRoot%\System32\x.exe', start = "boot",
//                     "system", "auto", "demand" (the default) or "disabled",
//                     type = "own" (the default), "share" or "driver",
//                     display_name (the name when not given).
//
// A service of the settings whose key is missing from the registry is
// written there when the machine is opened, and its image file made (a
// small marked stand-in) when missing; a service already in the registry
// is left as it is.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/win32/include/windef.h"
#include "platform/win32/machine/machine.h"

namespace win32 {

struct TokenGroupSetting {
    std::string name;
    std::string sid;  // "S-1-..." when given
    DWORD attributes = 0;
};

struct ServiceSetting {
    std::string name;
    std::string displayName;
    std::string image;
    DWORD type = 0x10;  // SERVICE_WIN32_OWN_PROCESS
    DWORD start = 3;    // SERVICE_DEMAND_START
};

struct SystemSettings {
    std::vector<TokenGroupSetting> tokenGroups;
    std::vector<ServiceSetting> services;
    bool progmanRuns = true;
    int stopPendingCalls = 0;
    bool snmpInstalled = false;
    bool snmpStarts = true;
};

// Reads the tables above from the settings' extra tables. False with a
// message naming the key and what to give.
bool ParseSystemSettings(const toml::table &extra, SystemSettings &out, std::string &error);

// A program running in the machine.
struct RunningProgram {
    std::string name;   // the service name, or the program's file name for a program
    std::string image;  // Windows path of the file it runs from; held while it runs
    bool service = false;
};

class SystemState {
  public:
    explicit SystemState(Machine &machine) : machine_(machine) {}
    // The parts go first, while the running programs are still known.
    ~SystemState() { parts_.clear(); }
    SystemState(const SystemState &) = delete;
    SystemState &operator=(const SystemState &) = delete;

    const SystemSettings &Settings() const { return settings_; }

    // Reads the settings tables and running.toml, holds the image files of
    // the running programs, and starts the machine when it never started.
    bool Load(std::string &error);

    // The running program of that name (services: by service name without
    // regard to case); null when it does not run.
    const RunningProgram *Find(const std::string &name, bool service) const;
    const std::vector<RunningProgram> &Running() const { return running_; }
    // Starts a program: holds its image and saves the list. False when it
    // already runs.
    bool Start(const RunningProgram &program);
    // Stops it, releases its image and saves. False when it did not run.
    bool Stop(const std::string &name, bool service);
    // Stops every program, as a restart does.
    void StopAll();

    // A new handle value for the objects of the host process: multiples of
    // 4 from 0x1000, never handed out twice, so that a closed or stray
    // handle is refused.
    ULONG_PTR NewHandle() { return nextHandle_ += 4; }

    // The state of one area of the stand-in (a type with a constructor
    // taking the Machine &), made on first use.
    template <typename T> T &Part()
    {
        std::shared_ptr<void> &slot = parts_[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>(machine_);
        return *static_cast<T *>(slot.get());
    }

  private:
    void Save() const;
    void Hold(const RunningProgram &program);

    Machine &machine_;
    SystemSettings settings_;
    std::vector<RunningProgram> running_;
    ULONG_PTR nextHandle_ = 0x1000 - 4;
    std::map<std::type_index, std::shared_ptr<void>> parts_;
};

}  // namespace win32
