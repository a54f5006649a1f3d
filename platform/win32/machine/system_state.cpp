#include "platform/win32/machine/system_state.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include "platform/win32/advapi32/service_database.h"
#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/restart.h"
#include "platform/win32/machine/toml_text.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

constexpr const char *kRunningFile = "running.toml";

// Set once the restart step below is registered (with the first machine).
bool gRestartStepAdded = false;

// The part of a restart that is this side's, after the pending renames:
// every program has stopped, and the programs that start with the machine
// start. Everything the restart did goes to the machine's log.
void RestartPrograms(Machine &machine, RestartReport &report)
{
    LogEvent(machine, "restart", "restart");
    for (const std::string &line : report.done)
        LogEvent(machine, "restart", line);
    for (const std::string &line : report.failed)
        LogEvent(machine, "restart", "could not " + line);
    machine.System().StopAll();
    const std::size_t done = report.done.size(), failed = report.failed.size();
    StartMachinePrograms(machine, report.done, report.failed);
    for (std::size_t i = done; i < report.done.size(); ++i)
        LogEvent(machine, "restart", report.done[i]);
    for (std::size_t i = failed; i < report.failed.size(); ++i) {
        LogEvent(machine, "restart", "could not " + report.failed[i]);
    }
}

struct AttributeWord {
    const char *word;
    DWORD bits;
};

constexpr AttributeWord kAttributeWords[] = {
    {"mandatory", 0x00000001}, {"enabled_by_default", 0x00000002}, {"enabled", 0x00000004},
    {"owner", 0x00000008},     {"deny_only", 0x00000010},          {"resource", 0x20000000},
    {"logon_id", 0xC0000000},
};

bool Fail(std::string &error, const std::string &where, const char *what)
{
    error = where + ": give " + what;
    return false;
}

bool ParseAttributes(const toml::node &node, DWORD &out, std::string &error)
{
    if (const auto *i = node.as_integer()) {
        if (i->get() < 0 || i->get() > 0xFFFFFFFFll)
            return Fail(error, "token_group.attributes", "a 32-bit number");
        out = static_cast<DWORD>(i->get());
        return true;
    }
    const toml::array *a = node.as_array();
    if (a == nullptr)
        return Fail(error, "token_group.attributes", "a list of words or a number");
    out = 0;
    for (const toml::node &item : *a) {
        const auto *w = item.as_string();
        const AttributeWord *found = nullptr;
        for (const AttributeWord &aw : kAttributeWords) {
            if (w != nullptr && w->get() == aw.word)
                found = &aw;
        }
        if (found == nullptr) {
            return Fail(error, "token_group.attributes",
                        "words of mandatory, enabled_by_default, enabled, owner, deny_only, "
                        "logon_id, resource");
        }
        out |= found->bits;
    }
    return true;
}

bool ParseFlag(const toml::table &t, const char *table, const char *key, bool &out,
               std::string &error)
{
    const toml::node *n = t.get(key);
    if (n == nullptr)
        return true;
    if (const auto *b = n->as_boolean()) {
        out = b->get();
        return true;
    }
    return Fail(error, std::string(table) + "." + key, "true or false");
}

struct Word {
    const char *word;
    DWORD value;
};

constexpr Word kStartWords[] = {
    {"boot", 0}, {"system", 1}, {"auto", 2}, {"demand", 3}, {"disabled", 4}};
constexpr Word kTypeWords[] = {
    {"driver", 0x1}, {"file_system_driver", 0x2}, {"own", 0x10}, {"share", 0x20}};

template <std::size_t N>
bool ParseWord(const toml::table &t, const char *key, const Word (&words)[N], DWORD &out,
               std::string &error)
{
    const toml::node *n = t.get(key);
    if (n == nullptr)
        return true;
    for (const Word &w : words) {
        if (n->is_string() && n->as_string()->get() == w.word) {
            out = w.value;
            return true;
        }
    }
    std::string what;
    for (const Word &w : words)
        what += std::string(what.empty() ? "" : ", ") + "\"" + w.word + "\"";
    return Fail(error, std::string("service.") + key, ("one of " + what).c_str());
}

bool ParseService(const toml::table &t, ServiceSetting &out, std::string &error)
{
    const auto *name = t.get_as<std::string>("name");
    if (name == nullptr || name->get().empty() ||
        name->get().find_first_of("\\/") != std::string::npos) {
        return Fail(error, "service.name", "the service's name, without \\ or /");
    }
    out.name = name->get();
    const auto *image = t.get_as<std::string>("image");
    if (image == nullptr || image->get().empty())
        return Fail(error, "service.image", "the path of its program");
    out.image = image->get();
    const auto *display = t.get_as<std::string>("display_name");
    out.displayName = display != nullptr ? display->get() : out.name;
    return ParseWord(t, "start", kStartWords, out.start, error) &&
           ParseWord(t, "type", kTypeWords, out.type, error);
}

}  // namespace

bool ParseSystemSettings(const toml::table &extra, SystemSettings &out, std::string &error)
{
    SystemSettings s;
    if (const toml::node *n = extra.get("token_group")) {
        const toml::array *list = n->as_array();
        if (list == nullptr)
            return Fail(error, "token_group", "[[token_group]] tables");
        for (const toml::node &item : *list) {
            const toml::table *t = item.as_table();
            if (t == nullptr)
                return Fail(error, "token_group", "[[token_group]] tables");
            TokenGroupSetting g;
            g.attributes = 0x7;  // mandatory, enabled by default, enabled
            const auto *name = t->get_as<std::string>("name");
            if (name == nullptr || name->get().empty())
                return Fail(error, "token_group.name", "the group's name");
            g.name = name->get();
            if (const toml::node *sid = t->get("sid")) {
                if (!sid->is_string())
                    return Fail(error, "token_group.sid", "a SID such as \"S-1-5-32-544\"");
                g.sid = sid->as_string()->get();
            }
            if (const toml::node *attrs = t->get("attributes")) {
                if (!ParseAttributes(*attrs, g.attributes, error))
                    return false;
            }
            s.tokenGroups.push_back(g);
        }
    }
    if (const toml::node *n = extra.get("service")) {
        const toml::array *list = n->as_array();
        if (list == nullptr)
            return Fail(error, "service", "[[service]] tables");
        for (const toml::node &item : *list) {
            ServiceSetting svc;
            if (!item.is_table())
                return Fail(error, "service", "[[service]] tables");
            if (!ParseService(*item.as_table(), svc, error))
                return false;
            s.services.push_back(svc);
        }
    }
    if (const toml::node *n = extra.get("scm")) {
        const toml::table *t = n->as_table();
        const toml::node *calls = t != nullptr ? t->get("stop_pending_calls") : nullptr;
        if (t == nullptr)
            return Fail(error, "scm", "a table");
        if (calls != nullptr) {
            const auto *i = calls->as_integer();
            if (i == nullptr || i->get() < 0 || i->get() > 1000000) {
                return Fail(error, "scm.stop_pending_calls", "a whole number from 0 to 1000000");
            }
            s.stopPendingCalls = static_cast<int>(i->get());
        }
    }
    for (const char *table : {"progman", "snmp"}) {
        const toml::node *n = extra.get(table);
        if (n == nullptr)
            continue;
        const toml::table *t = n->as_table();
        if (t == nullptr)
            return Fail(error, table, "a table");
        const bool ok = std::string(table) == "progman"
                            ? ParseFlag(*t, table, "runs", s.progmanRuns, error)
                            : ParseFlag(*t, table, "installed", s.snmpInstalled, error) &&
                                  ParseFlag(*t, table, "starts", s.snmpStarts, error);
        if (!ok)
            return false;
    }
    out = std::move(s);
    return true;
}

bool SystemState::Load(std::string &error)
{
    if (!gRestartStepAdded) {
        AddRestartStep(RestartPrograms);
        gRestartStepAdded = true;
    }
    if (!ParseSystemSettings(machine_.Settings().extra, settings_, error))
        return false;
    EnsureSystemPrograms(machine_);
    const std::string path = machine_.Folder() + "/" + kRunningFile;
    std::string text;
    if (!ReadHostFile(path, text)) {
        // Never started: this is its first start.
        std::vector<std::string> started, failed;
        LogEvent(machine_, "restart", "first start");
        StartMachinePrograms(machine_, started, failed);
        Save();
        return true;
    }
    toml::table doc;
    if (!ParseTomlText(text, path, doc, error))
        return false;
    if (const toml::array *list = doc["program"].as_array()) {
        for (const toml::node &item : *list) {
            const toml::table *t = item.as_table();
            if (t == nullptr)
                continue;
            RunningProgram p;
            p.name = t->get_as<std::string>("name") ? t->get_as<std::string>("name")->get() : "";
            p.image = t->get_as<std::string>("image") ? t->get_as<std::string>("image")->get() : "";
            p.service = t->get_as<bool>("service") && t->get_as<bool>("service")->get();
            if (p.name.empty() || Find(p.name, p.service) != nullptr) {
                error = path + ": give each [[program]] a name of its own";
                return false;
            }
            running_.push_back(p);
            Hold(p);
        }
    }
    return true;
}

const RunningProgram *SystemState::Find(const std::string &name, bool service) const
{
    for (const RunningProgram &p : running_) {
        if (p.service == service && EqualNoCase(p.name, name))
            return &p;
    }
    return nullptr;
}

void SystemState::Hold(const RunningProgram &program)
{
    if (!program.image.empty())
        machine_.HoldFile(program.image.c_str());
}

bool SystemState::Start(const RunningProgram &program)
{
    if (Find(program.name, program.service) != nullptr)
        return false;
    running_.push_back(program);
    Hold(program);
    Save();
    return true;
}

bool SystemState::Stop(const std::string &name, bool service)
{
    const RunningProgram *p = Find(name, service);
    if (p == nullptr)
        return false;
    const std::string image = p->image;
    running_.erase(running_.begin() + (p - running_.data()));
    // Another running program may run from the same file.
    const bool stillUsed =
        std::any_of(running_.begin(), running_.end(),
                    [&](const RunningProgram &o) { return EqualNoCase(o.image, image); });
    if (!image.empty() && !stillUsed)
        machine_.ReleaseFile(image.c_str());
    Save();
    return true;
}

void SystemState::StopAll()
{
    while (!running_.empty())
        Stop(running_.back().name, running_.back().service);
}

void SystemState::Save() const
{
    toml::array list;
    for (const RunningProgram &p : running_) {
        list.push_back(toml::table{{"name", p.name}, {"image", p.image}, {"service", p.service}});
    }
    std::ostringstream out;
    out << "# The programs running in this machine (services and other programs),\n"
           "# kept by the machine; each holds its image file while it runs.\n\n";
    if (!list.empty())
        out << toml::toml_formatter(toml::table{{"program", list}}, kTomlWriteFlags) << "\n";
    if (int e = WriteFileAtomically(machine_.Folder() + "/" + kRunningFile, out.str()); e != 0) {
        LogEvent(machine_, "program",
                 "cannot save the running programs: " + std::string(std::strerror(e)));
    }
}

SystemState &Machine::System()
{
    if (!system_)
        system_ = std::make_unique<SystemState>(*this);
    return *system_;
}

}  // namespace win32
