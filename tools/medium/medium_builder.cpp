// Building a medium: reading and compressing the files, spreading them over
// the disks, writing the scripts, and moving the finished disks into place.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/win32/lz32/szdd_compress.h"
#include "tools/medium/medium.h"
#include "tools/medium/setup_script.h"

namespace jex::medium {
namespace fs = std::filesystem;

namespace {

// A file ready to be placed: its stored bytes and what the report says.
struct Prepared {
    PlacedFile placed;
    std::vector<std::uint8_t> bytes;
};

std::string Upper(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

bool ReadHostFile(const std::string &path, std::vector<std::uint8_t> &bytes, std::string &error)
{
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
        error = path + " is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure &) {
        in.setstate(std::ios::badbit);  // a read error of the file's system
    }
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool Prepare(const MediumFile &file, bool listed, Prepared &out, std::string &error)
{
    std::string why;
    if (!CheckScriptName(file.name, why)) {
        error = "file name \"" + file.name + "\" " + why;
        return false;
    }
    std::vector<std::uint8_t> data;
    if (!file.sourcePath.empty()) {
        if (!ReadHostFile(file.sourcePath, data, error)) {
            return false;
        }
    } else {
        data = file.contents;
    }
    out.placed.target = file.name;
    out.placed.listed = listed;
    out.placed.inNtScript = listed && file.inNtScript;
    out.placed.in95Script = listed && file.in95Script;
    out.placed.expandedSize = data.size();
    if (file.compress) {
        out.placed.storedName = win32::lz::CompressedName(file.name);
        std::uint8_t lastChar = static_cast<std::uint8_t>(file.name.back());
        if (!win32::lz::SzddCompress(data.data(), data.size(), lastChar, out.bytes)) {
            error = file.name + " is too large for the SZDD format";
            return false;
        }
    } else {
        out.placed.storedName = file.name;
        out.bytes = std::move(data);
    }
    out.placed.storedSize = out.bytes.size();
    return true;
}

std::uint64_t OnDisk(std::uint64_t size, std::uint32_t cluster)
{
    return cluster == 0 ? size : (size + cluster - 1) / cluster * cluster;
}

// Places the listed files from disk 1 on, after `firstDiskUsed` bytes of
// disk 1. False when a file is larger than a whole disk.
bool Place(const Manifest &m, std::uint64_t firstDiskUsed, std::vector<Prepared> &listed,
           int &diskCount, std::string &error)
{
    const std::uint64_t capacity = m.diskCapacity;
    if (capacity != 0 && firstDiskUsed > capacity) {
        error = "the files of disk 1 (setup.exe, scripts, INF, runtime libraries) take " +
                std::to_string(firstDiskUsed) + " bytes, more than a disk's " +
                std::to_string(capacity);
        return false;
    }
    int disk = 1;
    std::uint64_t used = firstDiskUsed;
    for (Prepared &p : listed) {
        std::uint64_t need = OnDisk(p.placed.storedSize, m.clusterSize);
        if (capacity != 0 && need > capacity) {
            error = p.placed.storedName + " takes " + std::to_string(need) +
                    " bytes, more than a disk's " + std::to_string(capacity);
            return false;
        }
        if (capacity != 0 && used + need > capacity) {
            ++disk;
            used = 0;
        }
        p.placed.disk = disk;
        used += need;
    }
    diskCount = disk;
    return true;
}

bool WriteHostFile(const fs::path &path, const std::vector<std::uint8_t> &bytes, std::string &error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

std::vector<std::uint8_t> Text(const std::string &s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Texts that go into the scripts or the INF as they are: a line break or a
// quote would change what the file says.
bool PlainText(const std::string &what, const std::string &text, std::string &error)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '"') {
            error = what + " \"" + text + "\" holds a control character or a quote";
            return false;
        }
    }
    return true;
}

bool CheckManifest(const Manifest &m, std::string &error)
{
    if (!PlainText("the release version", m.version, error) ||
        !PlainText("the disk label", m.diskLabel, error) ||
        !PlainText("the driver description", m.driver.description, error) ||
        !PlainText("the driver service", m.driver.service, error)) {
        return false;
    }
    for (const auto &[key, value] : m.autorun) {
        if (!PlainText("the [Autorun] key", key, error) || !PlainText("the value of " + key, value, error)) {
            return false;
        }
    }
    if (m.version.empty() || m.version.size() > kMaxVersion) {
        error = "the release version \"" + m.version + "\" must have 1 to " +
                std::to_string(kMaxVersion) + " characters (setup reads no more)";
        return false;
    }
    std::size_t nt = 0;
    std::size_t w95 = 0;
    for (const MediumFile &f : m.files) {
        nt += f.inNtScript;
        w95 += f.in95Script;
    }
    if (nt == 0 || w95 == 0) {
        error = "each setup script (SETUP.INI and SETUP95.INI) needs at least one file";
        return false;
    }
    if (nt > kMaxScriptFiles || w95 > kMaxScriptFiles) {
        error = "a setup script may list at most " + std::to_string(kMaxScriptFiles) + " files";
        return false;
    }
    return true;
}

// Moves the finished disks to `outDir`, which may exist only as an empty
// folder.
bool Publish(const fs::path &staging, const fs::path &outDir, std::string &error)
{
    std::error_code ec;
    if (fs::exists(outDir, ec)) {
        fs::remove(outDir, ec);
    }
    fs::rename(staging, outDir, ec);
    if (ec) {
        error = "cannot move the medium into " + outDir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool Stage(const Manifest &m, const fs::path &staging, MediumReport &report, std::string &error)
{
    std::vector<Prepared> setup(m.setupFiles.size());
    for (std::size_t i = 0; i < m.setupFiles.size(); ++i) {
        if (!Prepare(m.setupFiles[i], false, setup[i], error)) {
            return false;
        }
    }
    std::vector<Prepared> listed(m.files.size());
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        if (!Prepare(m.files[i], true, listed[i], error)) {
            return false;
        }
    }
    std::uint64_t fixed = 0;
    for (const Prepared &p : setup) {
        fixed += OnDisk(p.placed.storedSize, m.clusterSize);
    }

    // The scripts name the disks, and their own size on disk 1 depends on
    // the numbers: place with room for the scripts as last written until
    // the room suffices.
    std::vector<PlacedFile> placed;
    std::string ntScript;
    std::string script95;
    std::string inf;
    std::uint64_t reserved = 0;
    for (int round = 0;; ++round) {
        if (!Place(m, fixed + reserved, listed, report.diskCount, error)) {
            return false;
        }
        placed.clear();
        for (const Prepared &p : listed) {
            placed.push_back(p.placed);
        }
        for (const PlacedFile &f : placed) {
            std::string value = std::to_string(f.disk) + " " + f.storedName + " " + f.target + " " +
                                std::to_string(f.expandedSize);
            if (value.size() > kMaxFileLine) {
                error = "the script line of " + f.target + " would be " + std::to_string(value.size()) +
                        " characters long; setup reads " + std::to_string(kMaxFileLine);
                return false;
            }
        }
        ntScript = SetupScriptText(m, placed, true);
        script95 = SetupScriptText(m, placed, false);
        inf.clear();
        if (m.driver.present) {
            auto driver = std::find_if(placed.begin(), placed.end(), [&](const PlacedFile &f) {
                return f.inNtScript && Upper(f.target) == Upper(m.driver.file);
            });
            if (driver == placed.end()) {
                error = "the driver file " + m.driver.file + " of OEMSETUP.INF is not listed in SETUP.INI";
                return false;
            }
            inf = OemSetupInfText(m, *driver);
        }
        std::uint64_t need = OnDisk(ntScript.size(), m.clusterSize) +
                             OnDisk(script95.size(), m.clusterSize) +
                             OnDisk(inf.size(), m.clusterSize);
        if (need <= reserved) {
            break;
        }
        reserved = need;
    }
    for (const auto &[name, text] : {std::pair<std::string, const std::string *>{"SETUP.INI", &ntScript},
                                     {"SETUP95.INI", &script95},
                                     {"OEMSETUP.INF", &inf}}) {
        if (name == "OEMSETUP.INF" && !m.driver.present) {
            continue;
        }
        Prepared p;
        p.placed.storedName = p.placed.target = name;
        p.placed.expandedSize = p.placed.storedSize = text->size();
        p.bytes = Text(*text);
        setup.push_back(std::move(p));
    }

    // One drive shows one disk at a time, and the installer takes a file's
    // presence as proof that the right disk is in: every stored name must be
    // unique on the whole medium, whatever its case.
    std::map<std::string, std::string> seen;
    for (const std::vector<Prepared> *group : {&setup, &listed}) {
        for (const Prepared &p : *group) {
            auto [it, fresh] = seen.emplace(Upper(p.placed.storedName), p.placed.target);
            if (!fresh) {
                error = "two files would be stored as " + p.placed.storedName + " (" + it->second +
                        " and " + p.placed.target + ")";
                return false;
            }
        }
    }

    std::error_code ec;
    for (int disk = 1; disk <= report.diskCount; ++disk) {
        fs::create_directories(staging / ("disk" + std::to_string(disk)), ec);
        if (ec) {
            error = "cannot create " + (staging / ("disk" + std::to_string(disk))).string();
            return false;
        }
    }
    report.files.clear();
    for (const std::vector<Prepared> *group : {&setup, &listed}) {
        for (const Prepared &p : *group) {
            fs::path path = staging / ("disk" + std::to_string(p.placed.disk)) / p.placed.storedName;
            if (!WriteHostFile(path, p.bytes, error)) {
                return false;
            }
            report.files.push_back(p.placed);
        }
    }
    return true;
}

}  // namespace

bool BuildMedium(const Manifest &manifest, const std::string &outDir, MediumReport &report,
                 std::string &error)
{
    if (!CheckManifest(manifest, error)) {
        return false;
    }
    fs::path out = fs::path(outDir).lexically_normal();
    if (out.filename().empty()) {
        out = out.parent_path();  // "media/" names the folder "media"
    }
    std::error_code ec;
    if (fs::is_symlink(out, ec)) {
        // The medium goes into the folder the link names, and the link stays.
        out = fs::canonical(out, ec);
        if (ec) {
            error = outDir + ": " + ec.message();
            return false;
        }
    }
    if (fs::exists(out, ec) && !(fs::is_directory(out, ec) && fs::is_empty(out, ec))) {
        error = outDir + " already exists and is not an empty folder";
        return false;
    }
    // The disks are made in a new folder of their own beside the output
    // (so that the move into place is a rename), never in one that may be
    // the user's.
    fs::path staging;
    for (unsigned n = 0;; ++n) {
        staging = out.parent_path() /
                  ("." + out.filename().string() + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        if (::mkdir(staging.c_str(), 0777) == 0) {
            break;
        }
        if (errno != EEXIST || n == 1000) {
            error = "cannot make a folder beside " + outDir + ": " + std::strerror(errno);
            return false;
        }
    }
    report = MediumReport{};
    bool ok = Stage(manifest, staging, report, error) && Publish(staging, out, error);
    if (!ok) {
        fs::remove_all(staging, ec);
    }
    return ok;
}

}  // namespace jex::medium
