// Media from the builder, checked as the installer will read them: every
// script line names a file that lies on the disk it says and expands to the
// size it says; the sample medium's files carry what the installer reads
// from them; manifests are read with errors that name the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/version_signature.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/version/le_bytes.h"
#include "platform/win32/version/winver.h"
#include "setup/engine/version_signature_scan.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/medium/medium.h"

namespace {

namespace fs = std::filesystem;

struct ScriptLine {
    int disk;
    std::string source;
    std::string target;
    long size;
};

std::string ReadText(const std::string &path)
{
    std::vector<std::uint8_t> b = jex::test::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// A reading of [Main] as the installer's script reader does it: keys
// without regard to case, fields split at blanks and commas.
std::map<std::string, std::string> MainSection(const std::string &text)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    std::string line;
    bool inMain = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        } else if (!line.empty()) {
            ADD_FAILURE() << "line without CR LF: " << line;
        }
        if (!line.empty() && line[0] == '[') {
            inMain = line == "[Main]";
            continue;
        }
        std::size_t eq = line.find('=');
        if (inMain && eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            keys[key] = line.substr(eq + 1);
        }
    }
    return keys;
}

std::vector<ScriptLine> ScriptFiles(const std::string &path)
{
    std::map<std::string, std::string> keys = MainSection(ReadText(path));
    int count = std::atoi(keys["filecount"].c_str());
    std::vector<ScriptLine> lines;
    for (int k = 1; k <= count; ++k) {
        std::string value = keys["file" + std::to_string(k)];
        std::replace(value.begin(), value.end(), ',', ' ');
        std::istringstream fields(value);
        ScriptLine l{};
        fields >> l.disk >> l.source >> l.target >> l.size;
        EXPECT_TRUE(fields) << path << " file" << k << ": " << value;
        lines.push_back(l);
    }
    EXPECT_EQ(keys.count("file" + std::to_string(count + 1)), 0u) << path;
    return lines;
}

// Expands a file of the medium with the installer's calls; returns the bytes.
std::vector<std::uint8_t> Expand(const std::string &from, const std::string &to)
{
    OFSTRUCT ofs;
    INT src = LZOpenFileA(const_cast<char *>(from.c_str()), &ofs, OF_READ);
    EXPECT_GE(src, 0) << from;
    INT dst = LZOpenFileA(const_cast<char *>(to.c_str()), &ofs, OF_CREATE);
    EXPECT_GE(dst, 0) << to;
    LONG n = CopyLZFile(src, dst);
    LZClose(src);
    LZClose(dst);
    EXPECT_GE(n, 0) << from;
    return jex::test::ReadFileBytes(to);
}

// Checks both scripts of a medium against its disks; returns the number of
// disks found.
int CheckScripts(const std::string &medium, const jex::test::TempDir &scratch)
{
    int disks = 0;
    while (fs::is_directory(medium + "/disk" + std::to_string(disks + 1))) {
        ++disks;
    }
    for (const char *script : {"SETUP.INI", "SETUP95.INI"}) {
        std::vector<ScriptLine> lines = ScriptFiles(medium + "/disk1/" + script);
        EXPECT_FALSE(lines.empty()) << script;
        int lastDisk = 1;
        for (const ScriptLine &l : lines) {
            std::string where = std::string(script) + " " + l.source;
            EXPECT_GE(l.disk, lastDisk) << where << ": the disks are asked for in order";
            lastDisk = l.disk;
            std::string path = medium + "/disk" + std::to_string(l.disk) + "/" + l.source;
            if (!fs::exists(path)) {
                ADD_FAILURE() << where << " is not on disk " << l.disk;
                continue;
            }
            EXPECT_EQ(static_cast<long>(Expand(path, scratch.File("x")).size()), l.size) << where;
        }
    }
    return disks;
}

TEST(Medium, ExampleMatchesItsScripts)
{
    jex::test::TempDir dir;
    std::string medium = dir.File("medium");
    jex::medium::MediumReport report;
    std::string error;
    ASSERT_TRUE(jex::medium::BuildMedium(jex::medium::ExampleManifest(), medium, report, error)) << error;
    EXPECT_EQ(CheckScripts(medium, dir), report.diskCount);
    EXPECT_GE(report.diskCount, 2) << "the sample spreads over several disks";

    // Every file on the disks is in the report, and nothing else lies there.
    std::size_t onDisks = 0;
    for (const auto &entry : fs::recursive_directory_iterator(medium)) {
        onDisks += entry.is_regular_file();
    }
    EXPECT_EQ(onDisks, report.files.size());

    for (const char *name : {"setup.exe", "SETUP.INI", "SETUP95.INI", "OEMSETUP.INF", "MSVCRT.DL_",
                             "MSVCIRT.DL_"}) {
        EXPECT_TRUE(fs::exists(medium + "/disk1/" + name)) << name << " belongs on disk 1";
    }
    std::map<std::string, std::string> nt = MainSection(ReadText(medium + "/disk1/SETUP.INI"));
    EXPECT_EQ(nt["version"], "2.31");
}

TEST(Medium, ExampleFilesCarryWhatSetupReads)
{
    jex::test::TempDir dir;
    std::string medium = dir.File("m");
    jex::medium::MediumReport report;
    std::string error;
    ASSERT_TRUE(jex::medium::BuildMedium(jex::medium::ExampleManifest(), medium, report, error)) << error;
    auto stored = [&](const std::string &target) {
        for (const jex::medium::PlacedFile &f : report.files) {
            if (f.target == target) {
                return medium + "/disk" + std::to_string(f.disk) + "/" + f.storedName;
            }
        }
        ADD_FAILURE() << target << " is not on the medium";
        return std::string();
    };
    struct {
        const char *file;
        const char *version;  // version text of its signature record
        const VERSION_SIGNATURE *record;
    } signed_[] = {
        {"ZORUVO.EXE", "2.31", nullptr},
        {"ZORUVO32.EXE", "2.31", nullptr},
        {"jexi2o.sys", "2.04", &GlobalDriverSignature},
        {"jexi2o.mpd", "2.04", &GlobalDriverSignature},
        {"setup.exe", "2.31", &GlobalSetupSignature},
    };
    for (const auto &s : signed_) {
        std::string expanded = dir.File(s.file);
        Expand(stored(s.file), expanded);
        std::uint8_t record[VERSION_SIGNATURE_SIZE];
        ASSERT_TRUE(ReadVersionSignature(expanded.c_str(), record)) << s.file;
        char text[VERSION_TEXT_SIZE];
        FormatVersionText(record, text);
        EXPECT_STREQ(text, s.version) << s.file;
        if (s.record != nullptr) {
            EXPECT_EQ(std::memcmp(record, s.record, VERSION_SIGNATURE_SIZE), 0) << s.file;
        }
    }
    struct {
        const char *file;
        std::uint32_t ms, ls;
    } runtimes[] = {{"MSVCRT.DLL", 0x00060000, 0x20CD0000}, {"MSVCIRT.DLL", 0x00060000, 0x1FE80000}};
    for (const auto &r : runtimes) {
        std::string expanded = dir.File(r.file);
        Expand(stored(r.file), expanded);
        DWORD size = GetFileVersionInfoSizeA(expanded.c_str(), nullptr);
        ASSERT_GT(size, 0u) << r.file;
        std::vector<std::uint8_t> block(size);
        ASSERT_TRUE(GetFileVersionInfoA(expanded.c_str(), 0, size, block.data())) << r.file;
        void *value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length)) << r.file;
        auto *fixed = static_cast<const std::uint8_t *>(value);
        EXPECT_EQ(win32::le::Get32(fixed + 8), r.ms) << r.file;
        EXPECT_EQ(win32::le::Get32(fixed + 12), r.ls) << r.file;
    }
    std::string ini = dir.File("jexelog.ini");
    Expand(stored("jexelog.ini"), ini);
    EXPECT_NE(ReadText(ini).find("JEXSNMP"), std::string::npos);
    EXPECT_NE(ReadText(stored("README.TXT")).find("stand-in"), std::string::npos);
    std::vector<std::uint8_t> agent = Expand(stored("JEXAGENT.DLL"), dir.File("agent"));
    std::string agentText(agent.begin(), agent.end());
    EXPECT_NE(agentText.find("stand-in of ours"), std::string::npos) << "samples say what they are";
}

// The sample written out as a manifest with its sources builds the same
// medium, byte for byte.
TEST(Medium, ExampleManifestRebuildsTheSameMedium)
{
    jex::test::TempDir dir;
    jex::medium::Manifest example = jex::medium::ExampleManifest();
    std::string error;
    ASSERT_TRUE(jex::medium::WriteManifest(example, dir.File("src"), error)) << error;
    jex::medium::Manifest loaded;
    ASSERT_TRUE(jex::medium::LoadManifest(dir.File("src/medium.toml"), loaded, error)) << error;
    jex::medium::MediumReport a;
    jex::medium::MediumReport b;
    ASSERT_TRUE(jex::medium::BuildMedium(example, dir.File("a"), a, error)) << error;
    ASSERT_TRUE(jex::medium::BuildMedium(loaded, dir.File("b"), b, error)) << error;
    ASSERT_EQ(a.files.size(), b.files.size());
    for (const jex::medium::PlacedFile &f : a.files) {
        std::string rel = "/disk" + std::to_string(f.disk) + "/" + f.storedName;
        ASSERT_TRUE(fs::exists(dir.File("b") + rel)) << rel;
        EXPECT_TRUE(jex::test::ReadFileBytes(dir.File("a") + rel) == jex::test::ReadFileBytes(dir.File("b") + rel))
            << rel;
    }
}

// A manifest with its sources, written into a folder.
struct ManifestFixture {
    jex::test::TempDir dir;
    std::string Write(const std::string &toml)
    {
        dir.Write("a.bin", std::vector<std::uint8_t>(3000, 'a'));  // compresses well
        dir.Write("n.bin", jex::test::SampleNoise(3000));  // does not
        dir.Write("setup.exe", std::vector<std::uint8_t>(100, 'S'));
        fs::create_directories(dir.File("folder"));
        std::string path = dir.File("medium.toml");
        std::ofstream(path) << toml;
        return path;
    }
};

TEST(Medium, ManifestSpreadsFilesOverDisks)
{
    ManifestFixture f;
    std::string manifestPath = f.Write(R"(
[medium]
version = "3.1"
disk_capacity = 4096
cluster_size = 512

[autorun]
Pathname = 'C:\JEX'
Driver = "YES"

[[setup_file]]
source = "setup.exe"

[[file]]
source = "n.bin"
target = "ONE.DLL"

[[file]]
source = "n.bin"
target = "TWO.DAT"
compress = false

[[file]]
source = "a.bin"
target = "THREE.TXT"
scripts = ["95"]

[[file]]
source = "n.bin"
target = "FOUR.EXE"
scripts = ["nt"]
)");
    jex::medium::Manifest m;
    std::string error;
    ASSERT_TRUE(jex::medium::LoadManifest(manifestPath, m, error)) << error;
    std::string medium = f.dir.File("out");
    jex::medium::MediumReport report;
    ASSERT_TRUE(jex::medium::BuildMedium(m, medium, report, error)) << error;
    EXPECT_EQ(CheckScripts(medium, f.dir), report.diskCount);

    // Disk 1: setup.exe and the two scripts (one cluster each), then ONE.DL_
    // (noise, 3000+ bytes: 7 clusters) does not fit; TWO.DAT needs 6
    // clusters and goes on a disk of its own; THREE.TX_ and FOUR.EX_ follow.
    struct {
        const char *stored;
        int disk;
    } expected[] = {{"ONE.DL_", 2}, {"TWO.DAT", 3}, {"THREE.TX_", 3}, {"FOUR.EX_", 4}};
    for (const auto &e : expected) {
        auto it = std::find_if(report.files.begin(), report.files.end(),
                               [&](const jex::medium::PlacedFile &p) { return p.storedName == e.stored; });
        ASSERT_NE(it, report.files.end()) << e.stored;
        EXPECT_EQ(it->disk, e.disk) << e.stored;
    }
    std::string nt = ReadText(medium + "/disk1/SETUP.INI");
    EXPECT_NE(nt.find("Filecount=3\r\n"), std::string::npos) << nt;
    EXPECT_NE(nt.find("[Autorun]\r\nPathname=C:\\JEX\r\nDriver=YES\r\n"), std::string::npos) << nt;
    EXPECT_EQ(nt.find("THREE"), std::string::npos) << "a 95-only file is not in SETUP.INI";
    EXPECT_FALSE(fs::exists(medium + "/disk1/OEMSETUP.INF")) << "no [driver], no INF";
}

TEST(Medium, BadManifestsAndMedia)
{
    const std::string head = "[medium]\nversion = \"2.31\"\ndisk_capacity = 4096\n";
    const std::string file = "[[file]]\nsource = \"a.bin\"\n";
    struct {
        const char *name;
        std::string toml;
        const char *message;  // part of the error
    } cases[] = {
        {"syntax", "[medium\n", "medium.toml:1"},
        {"unknown key", head + "disk_capacty = 5\n" + file, "unknown key \"disk_capacty\""},
        {"no medium table", file, "[medium]"},
        {"wrong type", "[medium]\nversion = 2.31\n" + file, "wrong type"},
        {"missing source", head + "[[file]]\ntarget = \"X.EXE\"\n", "\"source\" is missing"},
        {"source not there", head + "[[file]]\nsource = \"nothing.bin\"\n", "cannot read"},
        {"source a folder", head + "[[file]]\nsource = \"folder\"\n", "folder is not a regular file"},
        {"blank in a name", head + file + "target = \"MY FILE.EXE\"\n", "blank or a comma"},
        {"path as a name", head + file + "target = 'sub\\X.EXE'\n", "not a plain file name"},
        {"version too long", "[medium]\nversion = \"2.310\"\n" + file, "1 to 4 characters"},
        {"line break in autorun", head + "[autorun]\nPathname = \"C:\\\\A\\nB\"\n" + file, "control character"},
        {"bad scripts", head + file + "scripts = [\"nt4\"]\n", "\"nt\" and \"95\""},
        {"only in one script", head + file + "scripts = [\"nt\"]\n", "at least one file"},
        {"larger than a disk", "[medium]\nversion = \"1\"\ndisk_capacity = 1024\n[[file]]\nsource = \"n.bin\"\n",
         "more than a disk's"},
        {"same stored name", head + file + "target = \"X.DLL\"\n" + file + "target = \"X.DLX\"\n",
         "stored as X.DL_"},
        {"script line too long", head + file + "target = \"" + std::string(120, 'L') + ".EXE\"\n",
         "setup reads 127"},
        {"driver not listed", head + "[driver]\nfile = \"jexi2o.sys\"\n" + file, "not listed"},
    };
    for (const auto &c : cases) {
        ManifestFixture f;
        std::string path = f.Write(c.toml);
        jex::medium::Manifest m;
        std::string error;
        bool ok = jex::medium::LoadManifest(path, m, error);
        if (ok) {
            jex::medium::MediumReport report;
            ok = jex::medium::BuildMedium(m, f.dir.File("out"), report, error);
            EXPECT_FALSE(fs::exists(f.dir.File("out"))) << c.name << ": nothing left behind";
            for (const fs::directory_entry &e : fs::directory_iterator(f.dir.path())) {
                EXPECT_EQ(e.path().filename().string().find(".out.partial"), std::string::npos)
                    << c.name << ": " << e.path();
            }
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }

    // Too many files for the installer's table.
    jex::medium::Manifest many;
    many.version = "1";
    for (int i = 0; i < 65; ++i) {
        jex::medium::MediumFile mf;
        mf.name = "F" + std::to_string(i) + ".TXT";
        many.files.push_back(mf);
    }
    jex::test::TempDir dir;
    jex::medium::MediumReport report;
    std::string error;
    EXPECT_FALSE(jex::medium::BuildMedium(many, dir.File("out"), report, error));
    EXPECT_NE(error.find("at most 64"), std::string::npos) << error;

    // An output folder that holds something is not touched.
    dir.Write("keep", {1});
    many.files.resize(1);
    EXPECT_FALSE(jex::medium::BuildMedium(many, dir.path(), report, error));
    EXPECT_NE(error.find("not an empty folder"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(dir.File("keep")));
}

// The builder touches nothing of the user's beside the output folder: a
// folder named like its work folder keeps what it holds; and an output that
// is a link to an empty folder gets the medium in that folder, the link
// staying a link.
TEST(Medium, BuildingLeavesTheUsersFilesAlone)
{
    jex::test::TempDir dir;
    jex::medium::Manifest m;
    m.version = "1";
    jex::medium::MediumFile mf;
    mf.name = "A.TXT";
    mf.contents = {'a'};
    m.files.push_back(mf);
    fs::create_directories(dir.File("out.partial"));
    dir.Write("out.partial/mine.txt", {1});
    jex::medium::MediumReport report;
    std::string error;
    ASSERT_TRUE(jex::medium::BuildMedium(m, dir.File("out"), report, error)) << error;
    EXPECT_TRUE(fs::exists(dir.File("out.partial/mine.txt")));
    EXPECT_TRUE(fs::exists(dir.File("out/disk1/SETUP.INI")));

    fs::create_directories(dir.File("target"));
    fs::create_directory_symlink("target", dir.File("link"));
    ASSERT_TRUE(jex::medium::BuildMedium(m, dir.File("link"), report, error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir.File("link")));
    EXPECT_TRUE(fs::exists(dir.File("target/disk1/SETUP.INI")));
}

}  // namespace
