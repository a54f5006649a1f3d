#include "platform/win32/advapi32/service_database.h"

#include <cctype>
#include <cstring>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"
#include "platform/win32/programs/snmp_agent.h"

namespace win32 {
namespace {

constexpr const char *kServicesPath = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char *kDeleteFlag = "DeleteFlag";

bool ReadDword(RegKey &key, const char *name, DWORD &out)
{
    const RegValue *v = key.FindValue(name);
    if (v == nullptr || v->type != REG_DWORD || v->data.size() != 4)
        return false;
    const auto *b = reinterpret_cast<const unsigned char *>(v->data.data());
    out = DWORD{b[0]} | DWORD{b[1]} << 8 | DWORD{b[2]} << 16 | DWORD{b[3]} << 24;
    return true;
}

// A text value, up to its first NUL.
std::string ReadText(RegKey &key, const char *name)
{
    const RegValue *v = key.FindValue(name);
    if (v == nullptr || (v->type != REG_SZ && v->type != REG_EXPAND_SZ))
        return {};
    return v->data.substr(0, v->data.find('\0'));
}

// %NAME% replaced by the machine's environment variable, without regard
// to case; an unknown name stays as it is.
std::string ExpandEnvironment(const Machine &m, const std::string &text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        const std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(pos);
            break;
        }
        const std::string name = text.substr(open + 1, close - open - 1);
        const std::string *value = nullptr;
        for (const auto &[n, v] : m.Settings().environment) {
            if (EqualNoCase(n, name))
                value = &v;
        }
        if (value == nullptr && (EqualNoCase(name, "SystemRoot") || EqualNoCase(name, "windir"))) {
            value = &m.Settings().windowsDir;
        }
        out += text.substr(pos, open - pos);
        if (value != nullptr) {
            out += *value;
            pos = close + 1;
        } else {
            out += '%';
            pos = open + 1;
        }
    }
    return out;
}

bool StartsWithNoCase(const std::string &text, const char *prefix)
{
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && EqualNoCase(text.substr(0, n), prefix);
}

}  // namespace

std::string DwordBytes(DWORD v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

RegKey *ServicesKey(Machine &machine)
{
    return RegistryStore::Create(machine.Registry().Root(RegRoot::LocalMachine), kServicesPath);
}

bool IsDriverType(DWORD type)
{
    return (type & 0x0F) != 0;
}

bool ReadServiceConfig(const RegKey &constKey, ServiceConfig &config)
{
    RegKey &key = const_cast<RegKey &>(constKey);
    ServiceConfig c;
    if (!ReadDword(key, "Type", c.type))
        return false;
    c.name = key.name;
    ReadDword(key, "Start", c.start);
    ReadDword(key, "ErrorControl", c.errorControl);
    c.imagePath = ReadText(key, "ImagePath");
    c.displayName = ReadText(key, "DisplayName");
    c.objectName = ReadText(key, "ObjectName");
    c.group = ReadText(key, "Group");
    config = std::move(c);
    return true;
}

RegKey *FindServiceKey(Machine &machine, const std::string &name)
{
    if (name.empty() || name.find('\\') != std::string::npos)
        return nullptr;
    RegKey *key = ServicesKey(machine)->FindSubkey(name);
    ServiceConfig c;
    return key != nullptr && ReadServiceConfig(*key, c) ? key : nullptr;
}

bool MarkedForDeletion(const RegKey &key)
{
    for (const RegValue &v : key.values) {
        if (EqualNoCase(v.name, kDeleteFlag))
            return v.type == REG_DWORD && v.data.size() == 4 && v.data != DwordBytes(0);
    }
    return false;
}

void MarkForDeletion(Machine &machine, RegKey &key)
{
    if (RegValue *v = key.FindValue(kDeleteFlag)) {
        v->type = REG_DWORD;
        v->data = DwordBytes(1);
    } else {
        key.values.push_back({kDeleteFlag, REG_DWORD, DwordBytes(1)});
    }
    machine.Registry().Save();
}

std::string ServiceImageFile(const Machine &machine, const ServiceConfig &config)
{
    std::string path = config.imagePath;
    if (path.empty()) {
        return IsDriverType(config.type)
                   ? machine.Settings().systemDir + "\\drivers\\" + config.name + ".sys"
                   : std::string();
    }
    path = ExpandEnvironment(machine, path);
    if (path[0] == '"') {
        const std::size_t close = path.find('"', 1);
        path = path.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (const std::size_t blank = path.find(' '); blank != std::string::npos) {
        // An unquoted path with blanks: the whole text when it names a file,
        // else the part before the first blank (the rest are arguments).
        if (!machine.Resolve(path.c_str()).Exists())
            path = path.substr(0, blank);
    }
    if (StartsWithNoCase(path, "\\SystemRoot\\")) {
        path = machine.Settings().windowsDir + path.substr(11);
    } else if (StartsWithNoCase(path, "\\??\\")) {
        path = path.substr(4);
    } else if (path.size() < 2 || path[1] != ':') {
        path = machine.Settings().windowsDir + (path[0] == '\\' ? "" : "\\") + path;
    }
    return path;
}

DWORD StartServiceProgram(Machine &machine, const ServiceConfig &config)
{
    if (config.start == 4)
        return ERROR_SERVICE_DISABLED;
    SystemState &state = machine.System();
    if (state.Find(config.name, true) != nullptr)
        return ERROR_SERVICE_ALREADY_RUNNING;
    const std::string image = ServiceImageFile(machine, config);
    const PathInfo info = machine.Resolve(image.c_str());
    if (image.empty() || !info.Exists() || info.directory || info.device) {
        LogEvent(machine, "service", "start " + config.name + " failed: no file " + image);
        return info.error != 0 ? info.error : ERROR_FILE_NOT_FOUND;
    }
    // A driver is loaded into the system; a service program runs from its file.
    state.Start({config.name, IsDriverType(config.type) ? std::string() : info.full, true});
    LogEvent(machine, "service", "start " + config.name + " (" + info.full + ")");
    return 0;
}

namespace {

// A marked stand-in for a program file that the settings say is there.
void MakeStandIn(Machine &machine, const std::string &image)
{
    const PathInfo info = machine.Resolve(image.c_str());
    if (info.error != ERROR_FILE_NOT_FOUND)
        return;
    WriteFileAtomically(info.host, "Stand-in file of the simulated Windows machine for " + image +
                                       "; not a program.\r\n");
    machine.ForgetUsage(info.drive);
}

}  // namespace

void EnsureSystemPrograms(Machine &machine)
{
    const SystemSettings &s = machine.System().Settings();
    if (Is9x(machine.Settings().os)) {
        if (s.snmpInstalled)
            MakeStandIn(machine, SnmpAgentPath(machine));
        return;
    }
    std::vector<ServiceSetting> services = s.services;
    if (s.snmpInstalled) {
        services.push_back({"SNMP", "SNMP Service", "%SystemRoot%\\System32\\snmp.exe", 0x10,
                            s.snmpStarts ? 2u : 3u});
    }
    bool changed = false;
    for (const ServiceSetting &svc : services) {
        RegKey *key = FindServiceKey(machine, svc.name);
        if (key == nullptr) {
            key = ServicesKey(machine)->AddSubkey(svc.name);
            auto set = [&](const char *name, DWORD type, std::string data) {
                if (RegValue *v = key->FindValue(name)) {
                    *v = {v->name, type, std::move(data)};
                } else {
                    key->values.push_back({name, type, std::move(data)});
                }
            };
            set("Type", REG_DWORD, DwordBytes(svc.type));
            set("Start", REG_DWORD, DwordBytes(svc.start));
            set("ErrorControl", REG_DWORD, DwordBytes(1));
            set("ImagePath", REG_EXPAND_SZ, svc.image + '\0');
            set("DisplayName", REG_SZ, svc.displayName + '\0');
            if (!IsDriverType(svc.type))
                set("ObjectName", REG_SZ, std::string("LocalSystem") + '\0');
            changed = true;
        }
        ServiceConfig config;
        if (ReadServiceConfig(*key, config))
            MakeStandIn(machine, ServiceImageFile(machine, config));
    }
    if (changed)
        machine.Registry().Save();
}

void StartMachinePrograms(Machine &machine, std::vector<std::string> &started,
                          std::vector<std::string> &failed)
{
    if (Is9x(machine.Settings().os)) {
        if (machine.System().Settings().snmpInstalled && machine.System().Settings().snmpStarts) {
            if (StartSnmpAgent(machine)) {
                started.push_back("started " + SnmpAgentPath(machine));
            } else {
                failed.push_back("start " + SnmpAgentPath(machine));
            }
        }
        return;
    }
    // Nothing runs yet: what was marked for deletion goes now.
    std::vector<RegKey *> marked;
    for (const auto &key : ServicesKey(machine)->subkeys) {
        ServiceConfig c;
        if (ReadServiceConfig(*key, c) && MarkedForDeletion(*key))
            marked.push_back(key.get());
    }
    for (RegKey *key : marked) {
        const std::string name = key->name;
        machine.Registry().Delete(key);
        started.push_back("deleted service " + name);
    }
    if (!marked.empty())
        machine.Registry().Save();
    // Copies of the keys' names: starting a service changes nothing in the
    // registry, but the list must not depend on that.
    std::vector<ServiceConfig> services;
    for (const auto &key : ServicesKey(machine)->subkeys) {
        ServiceConfig c;
        if (ReadServiceConfig(*key, c) && c.start <= 2)
            services.push_back(c);
    }
    for (const ServiceConfig &c : services) {
        const DWORD e = StartServiceProgram(machine, c);
        if (e == 0) {
            started.push_back("started service " + c.name);
        } else if (e != ERROR_SERVICE_ALREADY_RUNNING) {
            failed.push_back("start service " + c.name + " (error " + std::to_string(e) + ")");
        }
    }
}

}  // namespace win32
