/*
 * Reads a machine folder's host files and flattens them into one sorted map of strings, so that
 * two states can be compared entry by entry. TakeSnapshot passes the same map to a helper for each
 * part: settings, fixed drives, registry, groups, running programs and events, then sweeps up the
 * remaining top-level files. The settings step has to come first, since the choice of drives to
 * walk depends on the entry it leaves. The helpers return void because gtest's ASSERT macros need
 * that, and a failed ASSERT leaves just the helper, not TakeSnapshot.
 */
#include "tests/setup-scenarios/machine_snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/settings.h"
#include "platform/win32/machine/toml_text.h"
#include "platform/win32/programs/progman.h"

namespace jex::test {
namespace {

namespace fs = std::filesystem;

// Files of the machine folder that have entries of their own.
bool HasOwnEntries(const std::string &name)
{
    // A file that gets a helper of its own must be listed here too, or TakeSnapshot's last loop
    // adds its raw text a second time. For events.log that would bring back the time stamps
    // AddEvents cuts off.
    return name == "machine.toml" || name == "registry.reg" || name == "groups.toml" ||
           name == "running.toml" || name == "events.log";
}

std::string ReadText(const std::string &hostPath)
{
    std::string bytes;
    win32::ReadHostFile(hostPath, bytes);
    return bytes;
}

void AddDrive(Snapshot &s, char letter, const std::string &root)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string relative = fs::relative(it->path(), root, ec).string();
        // Host paths use forward slashes; with drive letter C, "Zoruvo/ZORUVO.EXE" becomes
        // "C:\Zoruvo\ZORUVO.EXE", the form the expected entries use.
        for (char &c : relative)
            c = c == '/' ? '\\' : c;
        std::string name = std::string(1, letter) + ":\\" + relative;
        if (it->is_directory(ec)) {
            s[name + "\\"] = "<dir>";
            continue;
        }
        struct stat st {};
        // Read-only means that the owner's write bit is off on the host. If stat fails, the file
        // is recorded without the mark.
        const bool readOnly = ::stat(it->path().c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
        s[name] = (readOnly ? "<read-only> " : "") + ReadText(it->path().string());
    }
}

// Returns the short root name and sets rootLength to the length of the long one, 18 for
// HKEY_LOCAL_MACHINE, so the caller can cut it off. An unknown root gives an empty name and 0,
// which leaves the full name as it was.
const char *RootShort(const std::string &fullName, std::size_t &rootLength)
{
    static const struct {
        const char *full;
        const char *brief;
    } kRoots[] = {
        {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"}, {"HKEY_USERS", "HKU"}};
    for (const auto &r : kRoots) {
        const std::size_t n = std::char_traits<char>::length(r.full);
        if (fullName.compare(0, n, r.full) == 0) {
            rootLength = n;
            return r.brief;
        }
    }
    rootLength = 0;
    return "";
}

void AddKey(Snapshot &s, const win32::RegKey &key)
{
    // A root has no parent and gets no entry; the walk just goes on to its subkeys.
    if (key.parent != nullptr) {
        const std::string full = key.FullName();
        std::size_t rootLength = 0;
        const std::string brief = RootShort(full, rootLength);
        const std::string name = brief + full.substr(rootLength);
        s[name] = "<key>";
        for (const win32::RegValue &v : key.values)
            s[name + " : " + (v.name.empty() ? "@" : v.name)] = RenderRegValue(v.type, v.data);
    }
    for (const auto &sub : key.subkeys)
        AddKey(s, *sub);
}

void AddRegistry(Snapshot &s, const std::string &folder)
{
    win32::RegistryStore store(folder + "/registry.reg");
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;
    for (win32::RegRoot root :
         {win32::RegRoot::LocalMachine, win32::RegRoot::CurrentUser, win32::RegRoot::Users}) {
        AddKey(s, *store.Root(root));
    }
}

void AddGroups(Snapshot &s, const std::string &folder)
{
    std::vector<win32::ProgmanGroup> groups;
    std::string error;
    ASSERT_TRUE(win32::LoadProgmanGroups(folder, groups, error)) << error;
    for (const win32::ProgmanGroup &g : groups) {
        const std::string name = "group " + g.name;
        s[name] = "file " + g.file + ", show " + std::to_string(g.showCommand);
        // Items are numbered from 1 in stored order, so removing item 1 of three shows up as
        // changed items 1 and 2 and a missing item 3.
        int k = 0;
        for (const win32::ProgmanItem &item : g.items) {
            std::string text = item.name + " | " + item.command + " | " + item.directory + " | " +
                               item.iconPath + "," + std::to_string(item.iconIndex);
            if (item.hotKey != 0)
                text += " | hot key " + std::to_string(item.hotKey);
            if (item.minimize)
                text += " | minimized";
            s[name + " : item " + std::to_string(++k)] = text;
        }
    }
}

// running.toml: [[program]] tables of image, name and service.
void AddRunning(Snapshot &s, const std::string &folder)
{
    toml::table doc;
    std::string error;
    ASSERT_TRUE(win32::ParseTomlText(ReadText(folder + "/running.toml"), "running.toml", doc, error)) << error;
    const toml::array *programs = doc["program"].as_array();
    if (programs == nullptr) return;
    for (const toml::node &item : *programs) {
        const toml::table *p = item.as_table();
        ASSERT_NE(p, nullptr) << "running.toml: a program that is not a table";
        const std::string name = (*p)["name"].value_or(std::string());
        const std::string image = (*p)["image"].value_or(std::string());
        s["running " + name] = ((*p)["service"].value_or(false) ? "service " : "program ") + image;
    }
}

// The settings text without the disk lines of removable drives, and each
// removable drive's disk as an entry of its own.
void AddSettings(Snapshot &s, const std::string &folder)
{
    const std::string text = ReadText(folder + "/machine.toml");
    win32::MachineSettings settings;
    std::string error;
    ASSERT_TRUE(win32::ParseSettings(text, settings, error)) << error;
    for (const win32::DriveSettings &d : settings.drives) {
        if (d.removable)
            s[std::string(1, d.letter) + ": disk"] = std::to_string(d.disk);
    }
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test. Dropping these lines means that changing drive A
        // from disk 1 to disk 3 alters the "A: disk" entry alone and not the settings text as
        // well.
        if (line.rfind("disk = ", 0) != 0)
            kept += line + "\n";
    }
    s["machine.toml"] = kept;
}

void AddEvents(Snapshot &s, const std::string &folder)
{
    std::string lines;
    for (const std::string &line : win32::ReadEventLog(folder)) {
        // "2000-04-10 09:30:00 service  start JEXSRV": the stamp is 20 characters.
        lines += (line.size() > 20 ? line.substr(20) : line) + "\n";
    }
    // The whole log is one entry, so the order and the repetition of events count in a comparison.
    s["events.log"] = lines;
}

}  // namespace

std::string RenderRegValue(unsigned long type, const std::string &data)
{
    auto text = [&data] {
        std::string t;
        for (char c : data)
            t += c == '\0' ? std::string("\\0") : std::string(1, c);
        return t;
    };
    char buf[16];
    switch (type) {
    case 1: return "REG_SZ " + text();
    case 2: return "REG_EXPAND_SZ " + text();
    case 7: return "REG_MULTI_SZ " + text();
    case 4:
        if (data.size() == 4) {
            const auto b = [&data](int i) {
                // Going through unsigned char keeps bytes from 0x80 up from being sign-extended
                // into the higher bits. The lowest byte is stored first: 02 01 00 00 gives
                // 0x00000102.
                return static_cast<unsigned>(static_cast<unsigned char>(data[i]));
            };
            std::snprintf(buf, sizeof buf, "0x%08X", b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
            return std::string("REG_DWORD ") + buf;
        }
        // A type 4 value that isn't four bytes long drops to the hex dump, so its odd length stays
        // visible: the bytes 01 00 give "REG_TYPE_4 01 00".
        break;
    default: break;
    }
    std::string hex = "REG_TYPE_" + std::to_string(type);
    for (char c : data) {
        std::snprintf(buf, sizeof buf, " %02X", static_cast<unsigned char>(c));
        hex += buf;
    }
    return hex;
}

Snapshot TakeSnapshot(const std::string &folder)
{
    Snapshot s;
    AddSettings(s, folder);
    win32::MachineSettings settings;
    std::string error;
    // The machine.toml entry exists only if AddSettings could parse the file. Without it, empty
    // text is parsed here, as the failure has already been reported.
    ParseSettings(s.count("machine.toml") != 0 ? ReadText(folder + "/machine.toml") : "", settings,
                  error);
    for (const win32::DriveSettings &d : settings.drives) {
        // What lies on a removable drive is left out; AddSettings has recorded its disk number
        // instead.
        if (d.removable)
            continue;
        // A relative drive folder is taken from the machine folder, not from the test's working
        // directory.
        const std::string root =
            fs::path(d.folder).is_absolute() ? d.folder : folder + "/" + d.folder;
        AddDrive(s, d.letter, root);
    }
    AddRegistry(s, folder);
    AddGroups(s, folder);
    AddRunning(s, folder);
    AddEvents(s, folder);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && !HasOwnEntries(name))
            s["machine:" + name] = ReadText(entry.path().string());
    }
    return s;
}

}  // namespace jex::test
