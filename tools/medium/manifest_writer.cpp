// Writing a manifest and its source files, so that an in-memory manifest
// (the sample medium's) can be rebuilt, read and changed by a person.
#include <filesystem>
#include <fstream>

#include <toml++/toml.h>

#include "tools/medium/medium.h"

namespace jex::medium {
namespace fs = std::filesystem;

namespace {

bool WriteSource(const fs::path &dir, const MediumFile &file, std::string &error)
{
    fs::path path = dir / file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.contents.data()),
              static_cast<std::streamsize>(file.contents.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

bool WriteManifest(const Manifest &m, const std::string &dir, std::string &error)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    toml::table root;
    root.insert("medium", toml::table{{"version", m.version},
                                      {"disk_capacity", static_cast<std::int64_t>(m.diskCapacity)},
                                      {"cluster_size", static_cast<std::int64_t>(m.clusterSize)},
                                      {"disk_label", m.diskLabel}});
    if (m.driver.present) {
        root.insert("driver", toml::table{{"service", m.driver.service},
                                          {"file", m.driver.file},
                                          {"description", m.driver.description}});
    }
    if (!m.autorun.empty()) {
        toml::table autorun;
        for (const auto &[key, value] : m.autorun) {
            autorun.insert(key, value);
        }
        root.insert("autorun", std::move(autorun));
    }
    toml::array setupFiles;
    for (const MediumFile &f : m.setupFiles) {
        if (f.sourcePath.empty() && !WriteSource(dir, f, error)) {
            return false;
        }
        setupFiles.push_back(toml::table{{"source", f.sourcePath.empty() ? f.name : f.sourcePath},
                                         {"name", f.name},
                                         {"compress", f.compress}});
    }
    toml::array files;
    for (const MediumFile &f : m.files) {
        if (f.sourcePath.empty() && !WriteSource(dir, f, error)) {
            return false;
        }
        toml::array scripts;
        if (f.inNtScript) {
            scripts.push_back("nt");
        }
        if (f.in95Script) {
            scripts.push_back("95");
        }
        files.push_back(toml::table{{"source", f.sourcePath.empty() ? f.name : f.sourcePath},
                                    {"target", f.name},
                                    {"compress", f.compress},
                                    {"scripts", std::move(scripts)}});
    }
    if (!setupFiles.empty()) {
        root.insert("setup_file", std::move(setupFiles));
    }
    root.insert("file", std::move(files));

    fs::path path = fs::path(dir) / "medium.toml";
    std::ofstream out(path, std::ios::trunc);
    out << "# A distribution medium: `jex medium build " << path.filename().string()
        << " OUTDIR` makes its disks.\n"
        << "# Sources are relative to this file's folder.\n\n"
        << root << "\n";
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace jex::medium
