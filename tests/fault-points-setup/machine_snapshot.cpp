/*
 * Flattens a machine folder into two string maps and answers questions about them: what differs
 * between two snapshots, and which paths a pending restart would delete for good. File and
 * registry value contents start with a decimal number and a separator, and DeletedAtRestart
 * depends on that format when it cuts at the first colon to reach the raw bytes. The profile check
 * stands apart from the snapshots and works on plain text.
 */
#include "tests/fault-points-setup/machine_snapshot.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/kernel32/profile_file.h"
#include "platform/win32/machine/machine.h"

namespace jex::test {
namespace {

constexpr const char *kRegistryFile = "registry.reg";

void AddKeys(const win32::RegKey &key, std::map<std::string, std::string> &out)
{
    const std::string name = key.FullName();
    // The key gets an entry of its own, so adding or removing a key without values still shows as
    // a change.
    out["key " + name] = "";
    for (const win32::RegValue &v : key.values) {
        out["value " + name + "\\" + (v.name.empty() ? "@" : v.name)] = std::to_string(v.type) + ":" + v.data;
    }
    for (const auto &sub : key.subkeys) AddKeys(*sub, out);
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can give for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

bool TakeSnapshot(const std::string &folder, MachineSnapshot &out, std::string &error)
{
    out = MachineSnapshot{};
    namespace fs = std::filesystem;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(e.path(), folder).string();
        struct stat st;
        // lstat describes a link itself rather than its target; an entry that cannot be examined
        // is left out.
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::string bytes;
        // The registry file keeps its entry and mode but no bytes, because its content is compared
        // key by key below.
        if (S_ISREG(st.st_mode) && relative != kRegistryFile && !win32::ReadHostFile(e.path(), bytes)) {
            error = "cannot read " + relative;
            return false;
        }
        // The mode is printed in decimal: a file with mode 0644 holding "x" becomes "420:x", a
        // directory with 0755 becomes "493/".
        out.files[relative] = std::to_string(st.st_mode & 07777) + (S_ISDIR(st.st_mode) ? "/" : ":") + bytes;
    }
    win32::RegistryStore store(folder + "/" + kRegistryFile);
    if (!store.Load(error)) {
        error = std::string(kRegistryFile) + ": " + error;
        return false;
    }
    for (win32::RegRoot root : {win32::RegRoot::LocalMachine, win32::RegRoot::CurrentUser, win32::RegRoot::Users}) {
        AddKeys(*store.Root(root), out.registry);
    }
    return true;
}

std::set<std::string> Changes(const MachineSnapshot &before, const MachineSnapshot &after)
{
    std::set<std::string> changes;
    auto compare = [&changes](const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b,
                              const std::string &prefix) {
        // The first pass finds removed and changed names, the second only added ones. From {a:1,
        // b:2} to {b:3, c:4} they give a and b, then c.
        for (const auto &[name, content] : a) {
            auto it = b.find(name);
            if (it == b.end() || it->second != content) changes.insert(prefix + name);
        }
        for (const auto &[name, content] : b) {
            if (a.count(name) == 0) changes.insert(prefix + name);
        }
    };
    compare(before.files, after.files, "file ");
    // Registry names already begin with "key " or "value ", so they need no prefix.
    compare(before.registry, after.registry, "");
    return changes;
}

std::string ProfileProblem(const std::string &text)
{
    std::size_t start = 0;
    int number = 0;
    bool inSection = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is checked too, so a file cut off in the middle of a key
        // is reported.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';') continue;
        std::string name, key, value;
        if (win32::ProfileSectionLine(line, name)) {
            // The bracket is tested separately, so that a header accepted without its closing one
            // is still reported.
            if (line.find(']') == std::string::npos) return "line " + std::to_string(number) + ": unclosed section";
            inSection = true;
        } else if (win32::ProfileKeyLine(line, key, value)) {
            if (!inSection) return "line " + std::to_string(number) + ": key outside a section";
        } else {
            return "line " + std::to_string(number) + ": neither section, key nor comment: " + line;
        }
    }
    return "";
}

std::vector<std::string> DeletedAtRestart(const MachineSnapshot &after, const std::string &wininitPath)
{
    std::vector<std::pair<std::string, std::string>> moves;  // (deleted or renamed, target or "")
    const auto pending = after.registry.find(
        "value HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\PendingFileRenameOperations");
    if (pending != after.registry.end()) {
        // Only the first colon ends the type number; later ones belong to paths such as "C:".
        const std::string data = pending->second.substr(pending->second.find(':') + 1);
        std::vector<std::string> texts;
        // Empty texts are kept, since an empty second half of a pair means delete:
        // "A\0\0B\0!A\0\0" splits into A, "", B, !A and a closing "".
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t end = data.find('\0', at);
            texts.push_back(data.substr(at, end - at));
            at = end == std::string::npos ? data.size() : end + 1;
        }
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
            if (texts[i].empty()) break;  // the closing empty text
            std::string target = texts[i + 1];
            // Dropping the mark lets the target compare equal to a deleted path.
            if (!target.empty() && target[0] == '!') target.erase(0, 1);
            moves.push_back({Lower(texts[i]), Lower(target)});
        }
    }
    const auto wininit = after.files.find(wininitPath);
    if (wininit != after.files.end()) {
        const win32::ProfileFile file(wininit->second.substr(wininit->second.find(':') + 1));
        for (const auto &[key, value] : file.Entries("Rename")) {
            // This section is written target=source, the reverse of the NT pairs, so key and value
            // swap places; the added prefix gives both sources the same path form.
            if (Lower(key) == "nul") {
                moves.push_back({"\\??\\" + Lower(value), ""});
            } else {
                moves.push_back({"\\??\\" + Lower(value), "\\??\\" + Lower(key)});
            }
        }
    }
    std::vector<std::string> lost;
    for (const auto &[path, target] : moves) {
        if (!target.empty()) continue;
        bool replaced = false;
        // Any rename onto the path counts, whatever its position in the list. Deleting a.dll and
        // renaming a.jex to a.dll loses nothing, while deleting b.dll alone reports it.
        for (const auto &[from, to] : moves) replaced = replaced || to == path;
        if (!replaced) lost.push_back(path);
    }
    return lost;
}

}  // namespace jex::test
