// Program Manager's DDE commands (progman.h).
#include "platform/win32/programs/progman.h"

#include <cctype>
#include <cstdlib>

#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

// Program Manager's state while it runs: the groups, the current group and
// the place a ReplaceItem left for the next AddItem.
struct ProgmanState {
    explicit ProgmanState(Machine &m) : machine(m)
    {
        std::string error;
        if (!LoadProgmanGroups(m.Folder(), groups, error)) {
            LogEvent(m, "progman", "cannot read the groups: " + error);
        }
    }

    ProgmanGroup *Find(const std::string &name)
    {
        for (ProgmanGroup &g : groups) {
            if (EqualNoCase(g.name, name))
                return &g;
        }
        return nullptr;
    }

    Machine &machine;
    std::vector<ProgmanGroup> groups;
    std::string current;
    int replaceSlot = -1;  // index for the next AddItem, or -1
};

struct Command {
    std::string name;
    std::vector<std::string> args;
};

std::string Trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Parses "[Name(args)]..." into commands; false for a malformed string.
bool Parse(const std::string &text, std::vector<Command> &out)
{
    std::size_t pos = 0;
    auto skip = [&] {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
    };
    for (skip(); pos < text.size(); skip()) {
        if (text[pos++] != '[')
            return false;
        skip();
        Command c;
        while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos])))
            c.name += text[pos++];
        if (c.name.empty())
            return false;
        skip();
        if (pos < text.size() && text[pos] == '(') {
            ++pos;
            std::string arg;
            bool quoted = false, closed = false;
            for (; pos < text.size(); ++pos) {
                const char ch = text[pos];
                if (ch == '"') {
                    quoted = !quoted;
                } else if (!quoted && ch == ',') {
                    c.args.push_back(Trim(arg));
                    arg.clear();
                } else if (!quoted && ch == ')') {
                    closed = true;
                    ++pos;
                    break;
                } else {
                    arg += ch;
                }
            }
            if (!closed)
                return false;
            if (!Trim(arg).empty() || !c.args.empty())
                c.args.push_back(Trim(arg));
            skip();
        }
        if (pos >= text.size() || text[pos++] != ']')
            return false;
        out.push_back(std::move(c));
    }
    return true;
}

// The program a command line runs (see progman.h).
std::string ProgramOf(const std::string &command)
{
    for (std::size_t i = 0; i + 4 <= command.size(); ++i) {
        if (command[i] != '.')
            continue;
        const std::string ext = command.substr(i, 4);
        const bool known = EqualNoCase(ext, ".EXE") || EqualNoCase(ext, ".COM") ||
                           EqualNoCase(ext, ".BAT") || EqualNoCase(ext, ".PIF");
        if (known && (i + 4 == command.size() || command[i + 4] == ' '))
            return command.substr(0, i + 4);
    }
    return command.substr(0, command.find(' '));
}

std::string DirectoryOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos)
        return {};
    return slash == 2 && path[1] == ':' ? path.substr(0, 3) : path.substr(0, slash);
}

std::string BaseNameOf(const std::string &path)
{
    std::string name = path.substr(
        path.find_last_of("\\:") == std::string::npos ? 0 : path.find_last_of("\\:") + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// A group file name of 8 letters or digits from the group's name, unique
// among the groups.
std::string GroupFileFor(ProgmanState &s, const std::string &name)
{
    std::string stem;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) && stem.size() < 8) {
            stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (stem.empty())
        stem = "GROUP";
    const std::string dir = s.machine.Settings().windowsDir + "\\";
    for (int n = 0;; ++n) {
        std::string file = dir + (n == 0 ? stem : stem.substr(0, 6) + std::to_string(n)) + ".GRP";
        bool taken = false;
        for (const ProgmanGroup &g : s.groups)
            taken = taken || EqualNoCase(g.file, file);
        if (!taken)
            return file;
    }
}

int FindItem(const ProgmanGroup &g, const std::string &name)
{
    for (std::size_t i = 0; i < g.items.size(); ++i) {
        if (EqualNoCase(g.items[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

std::string Arg(const Command &c, std::size_t i)
{
    return i < c.args.size() ? c.args[i] : std::string();
}

bool AddItem(ProgmanState &s, ProgmanGroup &g, const Command &c)
{
    if (Arg(c, 0).empty() || c.args.size() > 9)
        return false;
    ProgmanItem item;
    item.command = Arg(c, 0);
    const std::string program = ProgramOf(item.command);
    if (program.empty())
        return false;
    item.name = Arg(c, 1).empty() ? BaseNameOf(program) : Arg(c, 1);
    item.iconPath = Arg(c, 2).empty() ? program : Arg(c, 2);
    item.iconIndex = std::atoi(Arg(c, 3).c_str());
    item.directory = Arg(c, 6).empty() ? DirectoryOf(program) : Arg(c, 6);
    item.hotKey = std::atoi(Arg(c, 7).c_str());
    item.minimize = std::atoi(Arg(c, 8).c_str()) != 0;
    std::size_t at = g.items.size();
    if (s.replaceSlot >= 0 && static_cast<std::size_t>(s.replaceSlot) <= g.items.size()) {
        at = static_cast<std::size_t>(s.replaceSlot);
    }
    s.replaceSlot = -1;
    if (!Arg(c, 4).empty() && !Arg(c, 5).empty()) {
        item.x = std::atoi(Arg(c, 4).c_str());
        item.y = std::atoi(Arg(c, 5).c_str());
    } else {
        // The next place of a grid of icons, five to a row.
        item.x = 16 + 75 * static_cast<int>(at % 5);
        item.y = 16 + 60 * static_cast<int>(at / 5);
    }
    g.items.insert(g.items.begin() + static_cast<std::ptrdiff_t>(at), item);
    return true;
}

// Runs one command; true when it succeeded. `changed` tells whether the
// groups must be saved.
bool Run(ProgmanState &s, const Command &c, bool &changed)
{
    const std::string &name = c.name;
    if (EqualNoCase(name, "CreateGroup")) {
        if (Arg(c, 0).empty() || c.args.size() > 2)
            return false;
        if (s.Find(Arg(c, 0)) == nullptr) {
            s.groups.push_back(
                {Arg(c, 0), Arg(c, 1).empty() ? GroupFileFor(s, Arg(c, 0)) : Arg(c, 1), 1, {}});
            changed = true;
        }
        s.current = Arg(c, 0);
        s.replaceSlot = -1;
        return true;
    }
    if (EqualNoCase(name, "ShowGroup")) {
        ProgmanGroup *g = s.Find(Arg(c, 0));
        const int show = std::atoi(Arg(c, 1).c_str());
        if (g == nullptr || c.args.size() > 3 || show < 1 || show > 8)
            return false;
        changed = changed || g->showCommand != show;
        g->showCommand = show;
        s.current = g->name;
        s.replaceSlot = -1;
        return true;
    }
    if (EqualNoCase(name, "DeleteGroup")) {
        ProgmanGroup *g = s.Find(Arg(c, 0));
        if (g == nullptr || c.args.size() > 1)
            return false;
        if (EqualNoCase(s.current, g->name))
            s.current.clear();
        s.groups.erase(s.groups.begin() + (g - s.groups.data()));
        changed = true;
        return true;
    }
    ProgmanGroup *g = s.Find(s.current);
    if (g == nullptr)
        return false;  // the item commands act on the current group
    if (EqualNoCase(name, "AddItem")) {
        // The command's own result: an earlier command of the same execute
        // that changed a group does not make a failed AddItem succeed.
        const bool added = AddItem(s, *g, c);
        changed = changed || added;
        return added;
    }
    if (EqualNoCase(name, "ReplaceItem") || EqualNoCase(name, "DeleteItem")) {
        const int i = FindItem(*g, Arg(c, 0));
        if (i < 0 || c.args.size() != 1)
            return false;
        g->items.erase(g->items.begin() + i);
        s.replaceSlot = EqualNoCase(name, "ReplaceItem") ? i : -1;
        changed = true;
        return true;
    }
    return false;  // a command Program Manager does not know
}

}  // namespace

bool ProgmanRuns(Machine &machine)
{
    return machine.System().Settings().progmanRuns;
}

bool ProgmanExecute(Machine &machine, const std::string &commands)
{
    ProgmanState &s = machine.System().Part<ProgmanState>();
    std::vector<Command> parsed;
    bool ok = Parse(commands, parsed);
    bool changed = false;
    for (std::size_t i = 0; ok && i < parsed.size(); ++i)
        ok = Run(s, parsed[i], changed);
    if (changed) {
        if (int e = SaveProgmanGroups(machine.Folder(), s.groups); e != 0) {
            LogEvent(machine, "progman", "cannot save the groups: error " + std::to_string(e));
            ok = false;
        }
    }
    LogEvent(machine, "progman", commands + (ok ? "" : " (failed)"));
    return ok;
}

bool ProgmanRequest(Machine &machine, const std::string &item, std::string &answer)
{
    ProgmanState &s = machine.System().Part<ProgmanState>();
    bool ok = true;
    if (const ProgmanGroup *g = s.Find(item)) {
        answer = GroupDescription(*g);
    } else if (EqualNoCase(item, "Groups")) {
        answer.clear();
        for (const ProgmanGroup &group : s.groups)
            answer += group.name + "\r\n";
    } else {
        ok = false;
    }
    LogEvent(machine, "progman", "request " + item + (ok ? "" : " (no such item)"));
    return ok;
}

}  // namespace win32
