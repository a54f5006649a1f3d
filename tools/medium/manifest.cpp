// Reading a medium manifest. The format, TOML:
//
//   [medium]
//   version = "2.31"            # [Main] Version of both scripts
//   disk_capacity = 1457664     # bytes per disk (0 or absent: one disk)
//   cluster_size = 512          # optional, default 512
//   disk_label = "JEX Vandrel Disk"   # optional
//
//   [driver]                    # optional: writes OEMSETUP.INF
//   service = "jexi2o"
//   file = "jexi2o.sys"         # a listed file
//   description = "JEX I2O RAID Adapter"
//
//   [autorun]                   # optional: an unattended install
//   Pathname = 'C:\JEX'
//   Zoruvo = "YES"
//
//   [[setup_file]]              # on disk 1 beside setup.exe, not listed
//   source = "bin/setup.exe"    # relative to the manifest's folder
//   name = "setup.exe"          # optional: the source's file name
//   compress = false            # optional, default false
//
//   [[file]]                    # listed by the scripts, in this order
//   source = "bin/ZORUVO.EXE"
//   target = "ZORUVO.EXE"       # optional: the source's file name
//   compress = true             # optional, default true
//   scripts = ["nt", "95"]      # optional, default both
//
// Unknown keys are errors, so that a misspelt key is not silently ignored.
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include <toml++/toml.h>

#include "tools/medium/medium.h"

namespace jex::medium {
namespace fs = std::filesystem;

namespace {

bool OnlyKnownKeys(const toml::table &table, const std::string &where,
                   std::initializer_list<std::string_view> known, std::string &error)
{
    for (const auto &[key, value] : table) {
        bool ok = false;
        for (std::string_view k : known) {
            ok = ok || key.str() == k;
        }
        if (!ok) {
            error = where + ": unknown key \"" + std::string(key.str()) + "\"";
            return false;
        }
    }
    return true;
}

template <typename T>
bool Optional(const toml::table &table, const char *key, const std::string &where, T &out,
              std::string &error)
{
    const toml::node *node = table.get(key);
    if (node == nullptr) {
        return true;
    }
    std::optional<T> value = node->value<T>();
    if (!value) {
        error = where + ": \"" + key + "\" has the wrong type";
        return false;
    }
    out = *value;
    return true;
}

bool ReadFileEntry(const toml::table &t, const fs::path &base, bool listed, const std::string &where,
                   MediumFile &file, std::string &error)
{
    if (!OnlyKnownKeys(t, where,
                       listed ? std::initializer_list<std::string_view>{"source", "target", "compress", "scripts"}
                              : std::initializer_list<std::string_view>{"source", "name", "compress"},
                       error)) {
        return false;
    }
    std::string source;
    if (!Optional(t, "source", where, source, error)) {
        return false;
    }
    if (source.empty()) {
        error = where + ": \"source\" is missing";
        return false;
    }
    fs::path path = fs::path(source).is_absolute() ? fs::path(source) : base / source;
    file.sourcePath = path.string();
    file.name = path.filename().string();
    file.compress = listed;
    if (!Optional(t, listed ? "target" : "name", where, file.name, error) ||
        !Optional(t, "compress", where, file.compress, error)) {
        return false;
    }
    if (const toml::node *scripts = t.get("scripts")) {
        const toml::array *list = scripts->as_array();
        if (list == nullptr || list->empty()) {
            error = where + ": \"scripts\" must be a list of \"nt\" and \"95\"";
            return false;
        }
        file.inNtScript = file.in95Script = false;
        for (const toml::node &n : *list) {
            std::optional<std::string> s = n.value<std::string>();
            if (s && *s == "nt") {
                file.inNtScript = true;
            } else if (s && *s == "95") {
                file.in95Script = true;
            } else {
                error = where + ": \"scripts\" must be a list of \"nt\" and \"95\"";
                return false;
            }
        }
    }
    return true;
}

bool ReadFileList(const toml::table &root, const char *key, const fs::path &base, bool listed,
                  std::vector<MediumFile> &files, std::string &error)
{
    const toml::node *node = root.get(key);
    if (node == nullptr) {
        return true;
    }
    const toml::array *list = node->as_array();
    if (list == nullptr) {
        error = std::string("\"") + key + "\" must be an array of tables ([[" + key + "]])";
        return false;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        std::string where = std::string("[[") + key + "]] number " + std::to_string(i + 1);
        const toml::table *t = list->get(i)->as_table();
        if (t == nullptr) {
            error = where + " is not a table";
            return false;
        }
        MediumFile file;
        if (!ReadFileEntry(*t, base, listed, where, file, error)) {
            return false;
        }
        files.push_back(std::move(file));
    }
    return true;
}

bool ReadManifest(const toml::table &root, const fs::path &base, Manifest &m, std::string &error)
{
    if (!OnlyKnownKeys(root, "manifest", {"medium", "driver", "autorun", "setup_file", "file"}, error)) {
        return false;
    }
    const toml::table *medium = root.get_as<toml::table>("medium");
    if (medium == nullptr) {
        error = "the [medium] table is missing";
        return false;
    }
    std::int64_t capacity = 0;
    std::int64_t cluster = 512;
    if (!OnlyKnownKeys(*medium, "[medium]", {"version", "disk_capacity", "cluster_size", "disk_label"}, error) ||
        !Optional(*medium, "version", "[medium]", m.version, error) ||
        !Optional(*medium, "disk_capacity", "[medium]", capacity, error) ||
        !Optional(*medium, "cluster_size", "[medium]", cluster, error) ||
        !Optional(*medium, "disk_label", "[medium]", m.diskLabel, error)) {
        return false;
    }
    if (capacity < 0 || cluster < 0 || cluster > (1 << 20)) {
        error = "[medium]: disk_capacity and cluster_size must be positive (cluster_size at most 1 MB)";
        return false;
    }
    m.diskCapacity = static_cast<std::uint64_t>(capacity);
    m.clusterSize = static_cast<std::uint32_t>(cluster);

    if (const toml::table *driver = root.get_as<toml::table>("driver")) {
        m.driver.present = true;
        if (!OnlyKnownKeys(*driver, "[driver]", {"service", "file", "description"}, error) ||
            !Optional(*driver, "service", "[driver]", m.driver.service, error) ||
            !Optional(*driver, "file", "[driver]", m.driver.file, error) ||
            !Optional(*driver, "description", "[driver]", m.driver.description, error)) {
            return false;
        }
    }
    if (const toml::table *autorun = root.get_as<toml::table>("autorun")) {
        if (!OnlyKnownKeys(*autorun, "[autorun]",
                           {"Pathname", "Zoruvo", "Jexsnmp", "Driver", "WindowTitle", "Jexscom", "Jexelog"},
                           error)) {
            return false;
        }
        // Written in the order the installer reads them.
        for (const char *key : {"Pathname", "Zoruvo", "Jexsnmp", "Driver", "WindowTitle", "Jexscom", "Jexelog"}) {
            std::string value;
            if (!Optional(*autorun, key, "[autorun]", value, error)) {
                return false;
            }
            if (autorun->contains(key)) {
                m.autorun.emplace_back(key, value);
            }
        }
    }
    return ReadFileList(root, "setup_file", base, false, m.setupFiles, error) &&
           ReadFileList(root, "file", base, true, m.files, error);
}

}  // namespace

bool LoadManifest(const std::string &path, Manifest &manifest, std::string &error)
{
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        const toml::source_position &at = e.source().begin;
        error = path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                std::string(e.description());
        return false;
    }
    manifest = Manifest{};
    fs::path base = fs::path(path).parent_path();
    if (!ReadManifest(root, base, manifest, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace jex::medium
