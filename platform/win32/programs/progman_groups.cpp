// Program Manager's groups on disk (groups.toml) and their description.
#include <sstream>
#include <toml++/toml.h>

#include "platform/win32/machine/toml_text.h"
#include "platform/win32/programs/progman.h"

namespace win32 {
namespace {

constexpr const char *kGroupsFile = "groups.toml";

std::string Text(const toml::table &t, const char *key)
{
    const auto *v = t.get_as<std::string>(key);
    return v != nullptr ? v->get() : std::string();
}

int Number(const toml::table &t, const char *key, int fallback = 0)
{
    const auto *v = t.get_as<std::int64_t>(key);
    return v != nullptr && v->get() >= -32768 && v->get() <= 65535 ? static_cast<int>(v->get())
                                                                   : fallback;
}

}  // namespace

bool LoadProgmanGroups(const std::string &machineFolder, std::vector<ProgmanGroup> &groups,
                       std::string &error)
{
    groups.clear();
    const std::string path = machineFolder + "/" + kGroupsFile;
    std::string text;
    if (!ReadHostFile(path, text))
        return true;  // none yet
    toml::table doc;
    if (!ParseTomlText(text, path, doc, error))
        return false;
    const toml::array *list = doc["group"].as_array();
    if (list == nullptr)
        return true;
    for (const toml::node &node : *list) {
        const toml::table *t = node.as_table();
        if (t == nullptr || Text(*t, "name").empty()) {
            error = path + ": give each [[group]] a name";
            return false;
        }
        ProgmanGroup g;
        g.name = Text(*t, "name");
        g.file = Text(*t, "file");
        g.showCommand = Number(*t, "show_command", 1);
        if (const toml::array *items = t->get_as<toml::array>("item")) {
            for (const toml::node &itemNode : *items) {
                const toml::table *it = itemNode.as_table();
                if (it == nullptr)
                    continue;
                ProgmanItem item;
                item.name = Text(*it, "name");
                item.command = Text(*it, "command");
                item.directory = Text(*it, "directory");
                item.iconPath = Text(*it, "icon_path");
                item.iconIndex = Number(*it, "icon_index");
                item.x = Number(*it, "x");
                item.y = Number(*it, "y");
                item.hotKey = Number(*it, "hot_key");
                item.minimize = it->get_as<bool>("minimize") && it->get_as<bool>("minimize")->get();
                g.items.push_back(item);
            }
        }
        groups.push_back(std::move(g));
    }
    return true;
}

int SaveProgmanGroups(const std::string &machineFolder, const std::vector<ProgmanGroup> &groups)
{
    toml::array list;
    for (const ProgmanGroup &g : groups) {
        toml::array items;
        for (const ProgmanItem &i : g.items) {
            items.push_back(toml::table{{"name", i.name},
                                        {"command", i.command},
                                        {"directory", i.directory},
                                        {"icon_path", i.iconPath},
                                        {"icon_index", i.iconIndex},
                                        {"x", i.x},
                                        {"y", i.y},
                                        {"hot_key", i.hotKey},
                                        {"minimize", i.minimize}});
        }
        toml::table t{{"name", g.name}, {"file", g.file}, {"show_command", g.showCommand}};
        if (!items.empty())
            t.insert("item", items);
        list.push_back(t);
    }
    std::ostringstream out;
    out << "# Program Manager's groups in this machine, kept by Program Manager.\n\n";
    if (!list.empty())
        out << toml::toml_formatter(toml::table{{"group", list}}) << "\n";
    return WriteFileAtomically(machineFolder + "/" + kGroupsFile, out.str());
}

std::string GroupDescription(const ProgmanGroup &group)
{
    std::string out = "\"" + group.name + "\"," + group.file + "," +
                      std::to_string(group.items.size()) + "," + std::to_string(group.showCommand) +
                      "\r\n";
    for (const ProgmanItem &i : group.items) {
        out += "\"" + i.name + "\",\"" + i.command + "\"," + i.directory + "," + i.iconPath + "," +
               std::to_string(i.x) + "," + std::to_string(i.y) + "," + std::to_string(i.iconIndex) +
               "," + std::to_string(i.hotKey) + "," + (i.minimize ? "1" : "0") + "\r\n";
    }
    return out;
}

}  // namespace win32
