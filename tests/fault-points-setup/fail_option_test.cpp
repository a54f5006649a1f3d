// `jex setup --fail KIND:N` as a person runs it: what failed, how many
// points the run had, and the usage errors of a bad KIND:N.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

int Jex(const std::string &args, const jex::test::TempDir &dir, std::string &out)
{
    const std::string log = dir.File("jex.log");
    const int status = std::system((std::string(JEX_PROGRAM) + " " + args + " > '" + log + "' 2>&1").c_str());
    std::vector<std::uint8_t> bytes = jex::test::ReadFileBytes(log);
    out.assign(bytes.begin(), bytes.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FailOption, NamesTheFailedOperationBeforeTheLastLine)
{
    jex::test::TempDir dir;
    std::string out;
    ASSERT_EQ(Jex("medium example '" + dir.File("medium") + "'", dir, out), 0) << out;
    ASSERT_EQ(Jex("machine new '" + dir.File("m") + "' --os nt4", dir, out), 0) << out;
    // The first disk write of an install is the C runtime library, written
    // through a scratch file beside it.
    EXPECT_EQ(Jex("setup '" + dir.File("m") + "' --medium '" + dir.File("medium") + "' --fail disk:1 --fail "
                  "registry:1000",
                  dir, out),
              5)
        << out;
    EXPECT_NE(out.find("fault: disk operation 1 failed: _open C:\\WINNT\\system32\\MSVCRT.DL$\n"
                       "fault: registry operation 1000 not reached\n"
                       "fault points: disk "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nsetup: restart requested"), std::string::npos) << out;
}

TEST(FailOption, BadUseAndHelp)
{
    jex::test::TempDir dir;
    std::string out;
    struct {
        const char *args;
        int code;
        const char *message;
    } cases[] = {
        {"setup m --medium x --fail disk", 2, "give KIND:N"},
        {"setup m --medium x --fail cpu:3", 2, "give KIND:N"},
        {"setup m --medium x --fail disk:0", 2, "give KIND:N"},
        {"setup m --medium x --fail disk:1 --fail disk:2", 2, "each kind once"},
        {"setup m --medium x --fail", 2, "MACHINE --medium DIR"},
        {"setup --help", 0, "--fail KIND:N"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Jex(c.args, dir, out), c.code) << c.args << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    }
}

}  // namespace
