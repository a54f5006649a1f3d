#include "tests/setup-scenarios/expected_state.h"

#include <gtest/gtest.h>

#include <set>

namespace jex::test {
namespace {

const std::string kServices = "HKLM\\SYSTEM\\CurrentControlSet\\Services";

std::string Dword(unsigned value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "REG_DWORD 0x%08X", value);
    return buf;
}

// A text value stored with its NUL.
std::string Sz(const std::string &text)
{
    return "REG_SZ " + text + "\\0";
}

std::string ExpandSz(const std::string &text)
{
    return "REG_EXPAND_SZ " + text + "\\0";
}

// A value as a failure message shows it: texts as they are, cut; other
// bytes by their size.
std::string Shown(const std::optional<std::string> &value)
{
    if (!value)
        return "(absent)";
    bool text = true;
    for (char c : *value) {
        const auto u = static_cast<unsigned char>(c);
        text = text && (u >= 0x20 || c == '\r' || c == '\n' || c == '\t');
    }
    if (!text)
        return "(" + std::to_string(value->size()) + " bytes, not text)";
    std::string shown;
    for (char c : value->substr(0, 600))
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    return "\"" + shown + (value->size() > 600 ? "...\"" : "\"");
}

std::optional<std::string> Lookup(const Snapshot &s, const std::string &entry)
{
    auto it = s.find(entry);
    return it == s.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace

Kind KindOf(const std::string &name)
{
    Kind k;
    k.name = name;
    k.nt = name == "nt4" || name == "win2000";
    k.nt4 = name == "nt4";
    k.win = k.nt ? "C:\\WINNT" : "C:\\WINDOWS";
    k.sys = k.nt ? k.win + "\\system32" : k.win + "\\SYSTEM";
    k.driverPath = k.nt ? k.sys + "\\DRIVERS\\jexi2o.sys" : k.sys + "\\IOSUBSYS\\jexi2o.mpd";
    k.defaultDir = k.nt ? "C:\\Zoruvo" : "C:\\Program Files\\Zoruvo";
    k.word = name == "nt4" ? "NT" : name == "win2000" ? "2000" : name == "win95" ? "95" : "98";
    return k;
}

std::string Expected::Check(const Snapshot &before, const Snapshot &after) const
{
    std::string failures;
    auto fail = [&failures](const std::string &entry, const std::optional<std::string> &want,
                            const std::optional<std::string> &got) {
        failures += entry + ": expected " + Shown(want) + ", found " + Shown(got) + "\n";
    };
    // An entry gone with everything below it: a directory "X\" or a key "K".
    auto goneWith = [this](const std::string &entry) {
        for (const auto &[name, value] : entries_) {
            if (value || name == entry)
                continue;
            const bool below = entry.compare(0, name.size(), name) == 0 &&
                               entry.size() > name.size() &&
                               (name.back() == '\\' || entry[name.size()] == '\\' ||
                                entry.compare(name.size(), 3, " : ") == 0);
            if (below)
                return true;
        }
        return false;
    };
    std::set<std::string> names;
    for (const auto &[name, value] : before)
        names.insert(name);
    for (const auto &[name, value] : after)
        names.insert(name);
    for (const auto &[name, value] : entries_)
        names.insert(name);
    names.erase("events.log");
    for (const std::string &name : names) {
        const std::optional<std::string> was = Lookup(before, name);
        const std::optional<std::string> is = Lookup(after, name);
        auto it = entries_.find(name);
        if (it != entries_.end()) {
            if (it->second != is)
                fail(name, it->second, is);
        } else if (goneWith(name)) {
            if (is)
                fail(name, std::nullopt, is);
        } else if (was != is) {
            fail(name + " (not expected to change)", was, is);
        }
    }
    const std::string was = Lookup(before, "events.log").value_or("");
    const std::string is = Lookup(after, "events.log").value_or("");
    std::string added;
    for (const std::string &line : events_)
        added += line + "\n";
    if (is.compare(0, was.size(), was) != 0) {
        fail("events.log (earlier lines)", was, is);
    } else if (is.substr(was.size()) != added) {
        fail("events.log (added lines)", added, is.substr(was.size()));
    }
    return failures;
}

std::string MediumBytes(const medium::Manifest &manifest, const std::string &name)
{
    for (const auto *list : {&manifest.files, &manifest.setupFiles}) {
        for (const medium::MediumFile &f : *list) {
            if (f.name == name)
                return std::string(f.contents.begin(), f.contents.end());
        }
    }
    ADD_FAILURE() << name << " is not a file of the medium";
    return {};
}

std::vector<std::string> ScriptFiles(const medium::Manifest &manifest, const Kind &kind)
{
    std::vector<std::string> names;
    for (const medium::MediumFile &f : manifest.files) {
        if (kind.nt ? f.inNtScript : f.in95Script)
            names.push_back(f.name);
    }
    return names;
}

void ProgramFiles(Expected &e, const Kind &k, const medium::Manifest &m, const std::string &dir)
{
    e.Dir(dir);
    for (const std::string &name : ScriptFiles(m, k)) {
        // Without the communications server its two programs are deleted
        // again after the copy (they stay listed in the history).
        if (name == "JEXCOM.EXE" || name == "JEXSCOM.EXE")
            continue;
        e.File(dir + "\\" + name, MediumBytes(m, name));
    }
    if (k.nt) {
        e.File(dir + "\\JEX_NT.INI", "[JEXLOGGER]\r\ndirectory=" + dir +
                                         "\r\neventLevel=1               ; threshold\r\n"
                                         "timeInterval=1             ; 1-120 minutes\r\n");
    }
    e.File(k.win + "\\jexunins.exe", MediumBytes(m, "setup.exe"));
}

void RuntimeFiles(Expected &e, const Kind &k, const medium::Manifest &m)
{
    for (const char *name : {"MSVCRT.DLL", "MSVCIRT.DLL"})
        e.File(k.sys + "\\" + name, MediumBytes(m, name));
}

void StagedRuntimeFiles(Expected &e, const Kind &k, const medium::Manifest &m)
{
    for (const char *name : {"MSVCRT", "MSVCIRT"})
        e.File(k.sys + "\\" + name + ".JEX", MediumBytes(m, std::string(name) + ".DLL"));
}

void DriverBackup(Expected &e, const Kind &k, const medium::Manifest &m)
{
    const std::string folder = k.driverPath.substr(0, k.driverPath.rfind('\\'));
    e.File(folder + "\\JEXI2O.BAK", MediumBytes(m, k.nt ? "jexi2o.sys" : "jexi2o.mpd"));
}

void BroadcastServiceDeleted(Expected &e)
{
    e.Event("service  marked JEXSRV for deletion");
    e.Event("service  deleted JEXSRV");
}

void GroupRemoved9x(Expected &e, const std::vector<std::string> &names)
{
    e.Event("progman  request JEX Vandrel");
    e.Event("progman  [ShowGroup(JEX Vandrel, 2)]");
    e.Event("progman  [ShowGroup(JEX Vandrel, 1)]");
    for (const std::string &name : names)
        e.Event("progman  [ReplaceItem(" + name + ")]");
    e.Event("progman  [DeleteGroup(JEX Vandrel)]");
}

void DriverRegistration(Expected &e, const Kind &k, const medium::Manifest &m, const InstallSpec &s)
{
    e.File(k.driverPath, MediumBytes(m, k.nt ? "jexi2o.sys" : "jexi2o.mpd"));
    if (k.nt4) {
        e.File(k.sys + "\\DRIVERS\\jexdisk.sys", MediumBytes(m, "jexdisk.sys"));
        if (s.infOnDisk)
            e.File(k.win + "\\INF\\JEXI2O.INF", s.infBytes);
    }
    const std::string miniport = kServices + "\\jexi2o";
    e.Key(miniport);
    e.Value(miniport, "Type", Dword(1));
    e.Value(miniport, "Start", Dword(0));
    e.Value(miniport, "ErrorControl", Dword(1));
    e.Value(miniport, "Group", Sz("SCSI Miniport"));
    if (k.nt) {
        // Registered by the service control manager.
        e.Value(miniport, "ImagePath", ExpandSz(k.driverPath));
        e.Value(miniport, "DisplayName", Sz("jexi2o"));
    }
    const std::string disk = kServices + "\\JexDisk";
    e.Key(disk);
    e.Value(disk, "Start", Dword(0));
    e.Value(disk, "Type", Dword(1));
    e.Value(disk, "ErrorControl", Dword(1));
    e.Value(disk, "Group", Sz("SCSI Class"));
    e.Value(disk, "Tag", Dword(1));
    e.Value(disk, "DependOnGroup", "REG_MULTI_SZ SCSI miniport\\0\\0");
}

void AppPaths(Expected &e, const std::string &dir)
{
    const std::string key =
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zoruvo.exe";
    e.Key(key);
    e.Value(key, "Path", Sz(dir));
    e.Value(key, "@", Sz(dir + "\\zoruvo.exe"));
}

void BroadcastService(Expected &e, const Kind &, const std::string &dir)
{
    const std::string key = kServices + "\\JEXSRV";
    e.Key(key);
    e.Value(key, "Type", Dword(0x110));
    e.Value(key, "Start", Dword(2));
    e.Value(key, "ErrorControl", Dword(1));
    e.Value(key, "ImagePath", ExpandSz(dir + "\\JEXSERV.EXE"));
    e.Value(key, "DisplayName", Sz("JEXSRV"));
    e.Value(key, "ObjectName", Sz("LocalSystem"));
    e.Event("service  created JEXSRV (" + dir + "\\JEXSERV.EXE)");
}

void GroupItems(Expected &e, const Kind &k, const std::string &dir, int first, bool groupFresh)
{
    const std::string failed = groupFresh ? " (failed)" : "";
    e.Event("progman  [CreateGroup(JEX Vandrel)]");
    e.Event("progman  [ShowGroup(JEX Vandrel, 2)]");
    e.Event("progman  [ShowGroup(JEX Vandrel, 1)]");
    e.Event("progman  [AddItem(\"" + dir + "\\ZORUVO.EXE\",JEX Vandrel v2.31)]");
    e.Event("progman  [ReplaceItem(\"UnInstall\")]" + failed);
    e.Event("progman  [AddItem(\"" + k.win + "\\JEXUNINS.EXE\" -uninstall,UnInstall,\"" + k.win +
            "\\JEXUNINS.EXE\",1)]");
    e.Event("progman  [ReplaceItem(\"ReadMe\")]" + failed);
    e.Event("progman  [AddItem(\"" + k.win + "\\NOTEPAD.EXE " + dir + "\\readme.txt\",ReadMe,\"" +
            k.win + "\\NOTEPAD.EXE\")]");
    e.Set("group JEX Vandrel", "file " + k.win + "\\JEXVANDR.GRP, show 1");
    const std::string item = "group JEX Vandrel : item ";
    e.Set(item + std::to_string(first),
          "JEX Vandrel v2.31 | " + dir + "\\ZORUVO.EXE | " + dir + " | " + dir + "\\ZORUVO.EXE,0");
    e.Set(item + std::to_string(first + 1), "UnInstall | " + k.win +
                                                "\\JEXUNINS.EXE -uninstall | " + k.win + " | " +
                                                k.win + "\\JEXUNINS.EXE,1");
    e.Set(item + std::to_string(first + 2), "ReadMe | " + k.win + "\\NOTEPAD.EXE " + dir +
                                                "\\readme.txt | " + k.win + " | " + k.win +
                                                "\\NOTEPAD.EXE,0");
}

std::string HistorySection(const Kind &k, const medium::Manifest &m, const std::string &dir)
{
    const std::vector<std::string> files = ScriptFiles(m, k);
    // On NT the logger settings file is recorded after the listed files.
    const std::size_t count = files.size() + (k.nt ? 1 : 0);
    std::string text = "[" + dir + "]\r\nVersion=2.31\r\nFilecount=" + std::to_string(count) +
                       "\r\nWhenInstalled=MON 04/10/00\r\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        text += "file" + std::to_string(i + 1) + "=" + dir + "\\" + files[i] + "\r\n";
    if (k.nt)
        text += "file" + std::to_string(count) + "=" + dir + "\\JEX_NT.INI\r\n";
    return text;
}

std::string HistoryFile(const Kind &k, const medium::Manifest &m,
                        const std::vector<std::string> &dirs)
{
    std::string text = "[Main]\r\nTimesInstalled=" + std::to_string(dirs.size()) + "\r\n";
    for (std::size_t i = 0; i < dirs.size(); ++i)
        text += "number" + std::to_string(i + 1) + "=" + dirs[i] + "\r\n";
    for (const std::string &dir : dirs)
        text += HistorySection(k, m, dir);
    return text;
}

void ServicesStartedAtRestart(Expected &e, const Kind &k, const std::string &dir)
{
    e.Event("service  start jexi2o (" + k.driverPath + ")");
    if (k.nt4) {
        e.Event("service  start JexDisk (" + k.sys + "\\DRIVERS\\jexdisk.sys)");
    } else {
        e.Event("service  start JexDisk failed: no file " + k.sys + "\\drivers\\JexDisk.sys");
    }
    e.Event("service  start JEXSRV (" + dir + "\\JEXSERV.EXE)");
    e.Event("restart  started service jexi2o");
    if (k.nt4)
        e.Event("restart  started service JexDisk");
    e.Event("restart  started service JEXSRV");
    if (!k.nt4)
        e.Event("restart  could not start service JexDisk (error 2)");
    e.Set("running jexi2o", "service ");
    if (k.nt4)
        e.Set("running JexDisk", "service ");
    e.Set("running JEXSRV", "service " + dir + "\\JEXSERV.EXE");
}

void FreshInstall(Expected &e, const Kind &k, const medium::Manifest &m, const InstallSpec &s,
                  bool restartRequested)
{
    if (s.runtimeFresh)
        RuntimeFiles(e, k, m);
    ProgramFiles(e, k, m, s.dir);
    DriverRegistration(e, k, m, s);
    if (k.nt && s.driverFresh)
        e.Event("service  created jexi2o (" + k.driverPath + ")");
    AppPaths(e, s.dir);
    GroupItems(e, k, s.dir, 1, s.groupFresh);
    e.File(k.win + "\\JEXSETUP.INI", HistoryFile(k, m, {s.dir}));
    if (k.nt)
        BroadcastService(e, k, s.dir);
    if (restartRequested)
        e.Event(k.nt ? "shutdown ExitWindowsEx 0x6" : "shutdown ExitWindowsEx 0x2");
}

}  // namespace jex::test
