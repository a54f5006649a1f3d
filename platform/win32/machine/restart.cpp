#include "platform/win32/machine/restart.h"

#include <cstdio>
#include <unistd.h>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/kernel32/profile_file.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

// Steps that later parts register, run at the end of every restart.
std::vector<RestartStep> gSteps;

void Delete(Machine &m, const std::string &path, RestartReport &report)
{
    PathInfo info = m.Resolve(path.c_str());
    if (!info.Exists() || info.device || ::unlink(info.host.c_str()) != 0) {
        report.failed.push_back("delete " + path);
        return;
    }
    m.ForgetUsage(info.drive);
    report.done.push_back("deleted " + path);
}

void Rename(Machine &m, const std::string &source, const std::string &target, bool replace, RestartReport &report)
{
    PathInfo from = m.Resolve(source.c_str());
    PathInfo to = m.Resolve(target.c_str());
    const std::string what = "rename " + source + " to " + target;
    if (!from.Exists() || from.device || to.device || from.drive != to.drive || to.host.empty() ||
        (to.Exists() && (!replace || to.directory))) {
        report.failed.push_back(what);
        return;
    }
    if (::rename(from.host.c_str(), to.host.c_str()) != 0) {
        report.failed.push_back(what);
        return;
    }
    m.ForgetUsage(from.drive);
    report.done.push_back("renamed " + source + " to " + target);
}

void RunWininit(Machine &m, RestartReport &report)
{
    const std::string path = m.Settings().windowsDir + "\\WININIT.INI";
    PathInfo info = m.Resolve(path.c_str());
    std::string text;
    if (!info.Exists() || !ReadHostFile(info.host, text)) return;
    ProfileFile file(text);
    for (const auto &[key, value] : file.Entries("Rename")) {
        if (EqualNoCase(key, "NUL")) {
            Delete(m, value, report);
        } else {
            Rename(m, value, key, true, report);
        }
    }
    if (file.RemoveSection("Rename") && WriteFileAtomically(info.host, file.Text()) != 0) {
        report.failed.push_back("clear [Rename] of " + path);
    }
}

// "\??\C:\X" to "C:\X".
std::string DosName(std::string nt)
{
    if (nt.compare(0, 4, "\\??\\") == 0) nt.erase(0, 4);
    return nt;
}

void RunPendingRenames(Machine &m, RestartReport &report)
{
    RegKey *sm = m.Registry().FindByName("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager");
    RegValue *v = sm != nullptr ? sm->FindValue("PendingFileRenameOperations") : nullptr;
    if (v == nullptr) return;
    std::vector<std::string> strings;
    std::size_t pos = 0;
    while (pos < v->data.size()) {
        std::size_t end = v->data.find('\0', pos);
        if (end == std::string::npos) end = v->data.size();
        strings.push_back(v->data.substr(pos, end - pos));
        pos = end + 1;
    }
    // The list ends in an empty string; pairs before it.
    for (std::size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (strings[i].empty()) break;
        const std::string source = DosName(strings[i]);
        std::string target = strings[i + 1];
        if (target.empty()) {
            Delete(m, source, report);
            continue;
        }
        const bool replace = target[0] == '!';
        if (replace) target.erase(0, 1);
        Rename(m, source, DosName(target), replace, report);
    }
    sm->values.erase(sm->values.begin() + (v - sm->values.data()));
    if (m.Registry().Save() != 0) report.failed.push_back("save the registry");
}

}  // namespace

void AddRestartStep(RestartStep step)
{
    gSteps.push_back(std::move(step));
}

RestartReport RestartMachine(Machine &machine)
{
    RestartReport report;
    machine.ReleaseAllFiles();
    if (IsNt(machine.Settings().os)) {
        RunPendingRenames(machine, report);
    } else {
        RunWininit(machine, report);
    }
    for (const RestartStep &step : gSteps) step(machine, report);
    return report;
}

}  // namespace win32
