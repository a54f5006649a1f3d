// `jex medium` as a person runs it: the sample medium with its manifest,
// the same medium rebuilt from that manifest, and the exit codes of bad use.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs jex with `args`; returns its exit code, its output in `out`.
int Jex(const std::string &args, const jex::test::TempDir &dir, std::string &out)
{
    std::string log = dir.File("jex.log");
    int status = std::system((std::string(JEX_PROGRAM) + " " + args + " > '" + log + "' 2>&1").c_str());
    std::vector<std::uint8_t> bytes = jex::test::ReadFileBytes(log);
    out.assign(bytes.begin(), bytes.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MediumCli, ExampleAndRebuild)
{
    jex::test::TempDir dir;
    std::string out;
    ASSERT_EQ(Jex("medium example '" + dir.File("a") + "' '" + dir.File("src") + "'", dir, out), 0) << out;
    EXPECT_NE(out.find("disk1/SETUP.INI"), std::string::npos) << out;
    ASSERT_EQ(Jex("medium build '" + dir.File("src/medium.toml") + "' '" + dir.File("b") + "'", dir, out), 0)
        << out;
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(dir.File("a"))) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        std::string rel = fs::relative(entry.path(), dir.File("a")).string();
        EXPECT_TRUE(jex::test::ReadFileBytes(entry.path().string()) ==
                    jex::test::ReadFileBytes(dir.File("b") + "/" + rel))
            << rel;
    }
    EXPECT_GT(files, 20u);
}

// A medium named relative to where the person stands, as for every other
// path: setup finds its disks and runs to its end (the restart it asks for).
TEST(MediumCli, SetupTakesAMediumRelativeToWhereItRuns)
{
    jex::test::TempDir dir;
    std::string out;
    ASSERT_EQ(Jex("medium example '" + dir.File("m1") + "'", dir, out), 0) << out;
    ASSERT_EQ(Jex("machine new '" + dir.File("ms") + "'", dir, out), 0) << out;
    const std::string here = "cd '" + dir.path() + "' && ";
    const int status = std::system((here + JEX_PROGRAM + " setup ms --medium m1 > jex.log 2>&1").c_str());
    std::vector<std::uint8_t> bytes = jex::test::ReadFileBytes(dir.File("jex.log"));
    out.assign(bytes.begin(), bytes.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << out;
    EXPECT_NE(out.find("setup: restart requested"), std::string::npos) << out;
}

TEST(MediumCli, BadUse)
{
    jex::test::TempDir dir;
    std::string out;
    struct {
        std::string args;
        int code;
        const char *message;
    } cases[] = {
        {"medium", 2, "expects build MANIFEST OUTDIR"},
        {"medium build only-one", 2, "expects"},
        {"medium example", 2, "expects"},
        {"medium build '" + dir.File("none.toml") + "' '" + dir.File("o") + "'", 1, "none.toml"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Jex(c.args, dir, out), c.code) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    }
}

}  // namespace
