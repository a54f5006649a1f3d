// What a scenario expects of the machine after it: every entry of the
// machine's snapshot (machine_snapshot.h) that changes, with its new value
// or its removal, and the lines added to the event log. Entries that are not
// listed must stay exactly as they were.
//
// The pieces below write what one operation of the installer leaves on a
// machine of one Windows kind, each as the installer's rules prescribe it;
// the scenarios put them together and add what is their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/setup-scenarios/machine_snapshot.h"
#include "tools/medium/medium.h"

namespace jex::test {

// The Windows kind of a scenario, with the paths the installer uses there.
struct Kind {
    std::string name;  // "nt4", "win2000", "win95", "win98"
    bool nt = false;   // NT 4.0 and Windows 2000
    bool nt4 = false;
    std::string win;         // the Windows directory
    std::string sys;         // the system directory, as the machine spells it
    std::string driverPath;  // the installed driver file
    std::string defaultDir;  // the install directory setup proposes
    std::string word;        // the Windows name of the restart prompt
};
Kind KindOf(const std::string &name);

class Expected {
  public:
    void Set(const std::string &entry, const std::string &value) { entries_[entry] = value; }
    void File(const std::string &path, const std::string &bytes) { Set(path, bytes); }
    void Dir(const std::string &path) { Set(path + "\\", "<dir>"); }
    void Key(const std::string &key) { Set(key, "<key>"); }
    void Value(const std::string &key, const std::string &name, const std::string &value)
    {
        Set(key + " : " + name, value);
    }
    // The entry, and for a key every entry below it, is gone.
    void Gone(const std::string &entry) { entries_[entry] = std::nullopt; }
    void Event(const std::string &line) { events_.push_back(line); }
    // The events `other` expects, after these.
    void Events(const Expected &other)
    {
        events_.insert(events_.end(), other.events_.begin(), other.events_.end());
    }

    // "" when `after` is `before` changed exactly as expected; otherwise one
    // line per entry that differs, naming it.
    std::string Check(const Snapshot &before, const Snapshot &after) const;

  private:
    std::map<std::string, std::optional<std::string>> entries_;
    std::vector<std::string> events_;
};

// The bytes of a file of the manifest (listed or beside setup.exe), as the
// installer expands it.
std::string MediumBytes(const medium::Manifest &manifest, const std::string &name);

// The listed files of the kind's setup script, in script order.
std::vector<std::string> ScriptFiles(const medium::Manifest &manifest, const Kind &kind);

// What one install of the manifest into `dir` on `kind` leaves behind.
struct InstallSpec {
    std::string dir;
    bool runtimeFresh = true;  // the system had no runtime libraries
    bool infOnDisk =
        false;  // OEMSETUP.INF is on the disk in the drive when the driver is registered
    bool driverFresh = true;  // no driver registered before
    bool groupFresh = true;   // no group before: the ReplaceItem commands fail
    std::string infBytes;     // OEMSETUP.INF of the medium (NT 4 with infOnDisk)
};

// The program files, JEX_NT.INI on NT, and the uninstaller copy.
void ProgramFiles(Expected &e, const Kind &k, const medium::Manifest &m, const std::string &dir);
// The runtime libraries expanded into a system without them.
void RuntimeFiles(Expected &e, const Kind &k, const medium::Manifest &m);
// The driver file, the class driver and INF on NT 4, and the two service keys.
void DriverRegistration(Expected &e, const Kind &k, const medium::Manifest &m,
                        const InstallSpec &s);
// The App Paths key of ZORUVO.EXE.
void AppPaths(Expected &e, const std::string &dir);
// JEXSRV, created auto-start (NT kinds).
void BroadcastService(Expected &e, const Kind &k, const std::string &dir);
// The group's three items of one install (ZORUVO.EXE, UnInstall, ReadMe) at
// positions first, first + 1, first + 2, and the commands that made them.
void GroupItems(Expected &e, const Kind &k, const std::string &dir, int first, bool groupFresh);
// The history file's section of one record (CR LF lines).
std::string HistorySection(const Kind &k, const medium::Manifest &m, const std::string &dir);
// A whole history file: [Main] with the directories, then the sections.
std::string HistoryFile(const Kind &k, const medium::Manifest &m,
                        const std::vector<std::string> &dirs);

// The runtime libraries expanded beside the system's copies as .JEX files,
// which stay there when the system's copies are not older.
void StagedRuntimeFiles(Expected &e, const Kind &k, const medium::Manifest &m);
// The installed driver kept as JEXI2O.BAK by an unattended driver update.
void DriverBackup(Expected &e, const Kind &k, const medium::Manifest &m);
// The service events of an uninstall that stops and deletes JEXSRV (NT
// kinds, outside a replace).
void BroadcastServiceDeleted(Expected &e);
// The commands of an uninstall on 95/98, which empties the group of the
// items `names` (in the group's order) and deletes it.
void GroupRemoved9x(Expected &e, const std::vector<std::string> &names);

// What a restart of an NT machine starts after an install into `dir`: the
// driver, the class driver (whose file only NT 4.0 gets; Windows 2000
// fails to start it) and JEXSRV, with their events (after those of the
// pending renames) and the programs left running.
void ServicesStartedAtRestart(Expected &e, const Kind &k, const std::string &dir);

// A whole fresh install with every step (the pieces above, the history
// with this one record and the events in their order), ending with the
// restart request when `restartRequested`.
void FreshInstall(Expected &e, const Kind &k, const medium::Manifest &m, const InstallSpec &s,
                  bool restartRequested);

}  // namespace jex::test
