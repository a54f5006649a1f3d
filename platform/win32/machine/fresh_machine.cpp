// A new machine as Windows leaves one after its own setup: the Windows
// folders of its kind, a few system programs (small files of ours that
// stand for them) and the registry keys a fresh system has.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

constexpr DWORD kRegSz = 1;

// Host path of a Windows path on a machine being made (folders need not exist).
std::string HostOf(const Machine &m, const std::string &windowsPath)
{
    WindowsPath wp;
    if (ParseWindowsPath(windowsPath.c_str(), "C:\\", wp) != 0) return {};
    std::string host = m.DriveFolder(wp.drive);
    if (host.empty()) return {};
    for (const std::string &part : wp.parts) host += "/" + part;
    return host;
}

void SetText(RegKey *key, const std::string &name, const std::string &text)
{
    RegValue *v = key->FindValue(name);
    if (v == nullptr) {
        key->values.push_back({name, kRegSz, {}});
        v = &key->values.back();
    }
    v->type = kRegSz;
    v->data = text + '\0';
}

void FillRegistry(RegistryStore &reg, const MachineSettings &s)
{
    RegKey *hklm = reg.Root(RegRoot::LocalMachine);
    const bool nt = s.os.platformId == 2;
    RegKey *cv = RegistryStore::Create(hklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
    SetText(cv, "ProgramFilesDir", "C:\\Program Files");
    SetText(cv, "CommonFilesDir", "C:\\Program Files\\Common Files");
    RegistryStore::Create(cv, "App Paths");
    RegistryStore::Create(cv, "Run");
    RegistryStore::Create(hklm, "SOFTWARE\\Classes");
    RegistryStore::Create(hklm, "SYSTEM\\CurrentControlSet\\Services");
    RegistryStore::Create(hklm, "SYSTEM\\CurrentControlSet\\Control\\Session Manager");
    if (nt) {
        RegKey *ntcv = RegistryStore::Create(hklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
        SetText(ntcv, "CurrentVersion", std::to_string(s.os.major) + "." + std::to_string(s.os.minor));
        SetText(ntcv, "CurrentBuildNumber", std::to_string(s.os.build));
        SetText(ntcv, "SystemRoot", s.windowsDir);
        RegistryStore::Create(hklm, "HARDWARE\\DESCRIPTION\\System");
    } else if (Is9x(s.os)) {
        SetText(cv, "Version", s.os.minor == 0 ? "Windows 95" : "Windows 98");
        SetText(cv, "SystemRoot", s.windowsDir);
        RegistryStore::Create(cv, "RunServices");
    }
    RegKey *hkcu = reg.Root(RegRoot::CurrentUser);
    RegistryStore::Create(hkcu, "Software\\Microsoft\\Windows\\CurrentVersion");
    RegistryStore::Create(hkcu, "Control Panel\\Desktop");
    RegistryStore::Create(reg.Root(RegRoot::Users), ".DEFAULT\\Software");
}

}  // namespace

std::unique_ptr<Machine> Machine::Create(const std::string &folder, const MachineSettings &settings,
                                         std::string &error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(folder + "/machine.toml", ec)) {
        error = folder + ": already holds a machine";
        return nullptr;
    }
    fs::create_directories(folder, ec);
    if (ec) {
        error = folder + ": " + ec.message();
        return nullptr;
    }
    std::unique_ptr<Machine> m(new Machine(folder));
    m->settings_ = settings;
    m->currentDirectory = settings.windowsDir;
    for (const DriveSettings &d : settings.drives) {
        if (d.removable) continue;
        fs::create_directories(m->DriveFolder(d.letter), ec);
        if (ec) {
            error = m->DriveFolder(d.letter) + ": " + ec.message();
            return nullptr;
        }
    }
    const std::string win = settings.windowsDir;
    const std::string sys = settings.systemDir;
    std::vector<std::string> folders{win, sys, win + "\\INF", "C:\\Program Files",
                                     "C:\\Program Files\\Common Files"};
    if (Is9x(settings.os)) {
        folders.push_back(sys + "\\IOSUBSYS");
        folders.push_back(win + "\\COMMAND");
    } else if (settings.os.platformId == 0) {
        folders.push_back(win + "\\COMMAND");  // Windows 3.1 under Win32s
    } else {
        folders.push_back(sys + "\\DRIVERS");
        folders.push_back(sys + "\\CONFIG");
    }
    for (const std::string &f : folders) {
        const std::string host = HostOf(*m, f);
        if (host.empty()) continue;  // on a drive the settings do not have
        fs::create_directories(host, ec);
        if (ec) {
            error = host + ": " + ec.message();
            return nullptr;
        }
    }
    // System programs the installer looks for, as marked stand-in files.
    const std::string shell = settings.os.platformId == 2 ? sys + "\\cmd.exe" : "C:\\COMMAND.COM";
    for (const std::string &f : {win + "\\NOTEPAD.EXE", shell}) {
        const std::string host = HostOf(*m, f);
        if (host.empty()) continue;
        int e = WriteFileAtomically(host, "Stand-in file of the simulated Windows machine for " + f +
                                              "; not a program.\r\n");
        if (e != 0) {
            error = host + ": " + std::strerror(e);
            return nullptr;
        }
    }
    m->registry_ = std::make_unique<RegistryStore>(folder + "/registry.reg");
    FillRegistry(*m->registry_, settings);
    if (int e = m->registry_->Save(); e != 0) {
        error = folder + "/registry.reg: " + std::strerror(e);
        return nullptr;
    }
    if (!m->SaveSettings(error)) return nullptr;
    if (!m->System().Load(error)) return nullptr;
    return m;
}

}  // namespace win32
