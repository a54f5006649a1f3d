// The runner of `jex setup` and `jex uninstall`: a machine folder, a medium,
// an answer script or the default buttons, the screenshots and the last
// line that says how setup ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/machine/machine.h"
#include "tests/setup-shell/shell_doubles.h"
#include "tests/support/temp_dir.h"
#include "tools/jex/setup_runner.h"
#include "tools/medium/medium.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    std::string LastLine() const
    {
        std::string text = out;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        const std::size_t at = text.rfind('\n');
        return at == std::string::npos ? text : text.substr(at + 1);
    }
};

std::string ReadAll(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// A machine of `os` and the example medium in a fresh folder.
class RunnerFolder {
  public:
    explicit RunnerFolder(const std::string &os)
    {
        win32::OsVersion version;
        EXPECT_TRUE(win32::OsVersionFromName(os, version)) << os;
        std::string error;
        EXPECT_TRUE(win32::Machine::Create(machine(), win32::DefaultSettings(version), error))
            << error;
        jex::medium::MediumReport report;
        EXPECT_TRUE(
            jex::medium::BuildMedium(jex::medium::ExampleManifest(), medium(), report, error))
            << error;
        jex::test::gDoubles = jex::test::ShellDoubles{};
    }
    std::string machine() const { return dir_.File("machine"); }
    std::string medium() const { return dir_.File("medium"); }
    std::string File(const std::string &name) const { return dir_.File(name); }

    Outcome Run(jex::SetupRun run) const
    {
        run.allowLive = false;
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        Outcome o;
        o.status = jex::RunSetupProgram(run, WinMain, out, err);
        o.out = ReadAll(out);
        o.err = ReadAll(err);
        return o;
    }

  private:
    jex::test::TempDir dir_;
};

TEST(SetupRunner, AnswerScriptWithScreenshotsOfEveryPage)
{
    RunnerFolder f("nt4");
    const std::string answers = f.File("answers.txt");
    std::ofstream(answers) << R"(whenever box title "Change Disks"
    insert disk
    answer ok
box "The JEXI20 driver is not installed"
    answer ok
dialog 100
    press 1003
dialog 101
    type 1001 "C:\Mgr"
    press 1003
box "The path C:\Mgr does not exist."
    answer ok
dialog 106
    press 1003
dialog 103
    press 1003
box "Installation successful!"
    answer ok
box "needs to be restarted"
    answer no
end
)";
    jex::SetupRun run;
    run.machine = f.machine();
    run.medium = f.medium();
    run.answers = answers;
    run.screenshots = f.File("shots");
    const Outcome o = f.Run(run);
    EXPECT_EQ(o.status, jex::SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_EQ(o.LastLine(), "setup: success");
    // Numbered in the order they appeared, without the number: what was shown.
    std::string shown;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(run.screenshots)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        shown += name.substr(3) + " ";
    EXPECT_EQ(shown, "box-JEX-Setup.png dialog-100.png dialog-101.png box-Setup.png dialog-106.png "
                     "dialog-103.png "
                     "box-Change-Disks.png box-Change-Disks.png box-Good-News.png box-JEX-Setup.png ");
    EXPECT_TRUE(std::filesystem::exists(f.machine() + "/drives/C/Mgr/ZORUVO.EXE"));
}

TEST(SetupRunner, DefaultButtonsUpToTheRestart)
{
    struct Case {
        const char *os;
        int status;
        const char *lastLine;
    };
    // On NT the recorder grants the privilege without enabling it in the
    // token, so the restart itself fails: setup says so and ends.
    for (const Case &c :
         {Case{"win98", jex::SETUP_EXIT_RESTART,
               "setup: restart requested (start the machine again with `jex machine restart`)"},
          Case{"nt4", jex::SETUP_EXIT_SUCCESS, "setup: success"}}) {
        RunnerFolder f(c.os);
        jex::SetupRun run;
        run.machine = f.machine();
        run.medium = f.medium();
        const Outcome o = f.Run(run);
        EXPECT_EQ(o.status, c.status) << c.os << "\n" << o.out << o.err;
        EXPECT_EQ(o.LastLine(), c.lastLine) << c.os;
        EXPECT_NE(o.out.find("taking each page's default button"), std::string::npos) << c.os;
        if (std::string(c.os) == "nt4") {
            EXPECT_NE(o.out.find("Windows NT could not be restarted"), std::string::npos) << o.out;
        }
    }
}

TEST(SetupRunner, UninstallRunsTheCopySetupLeft)
{
    RunnerFolder f("win98");
    jex::SetupRun install;
    install.machine = f.machine();
    install.medium = f.medium();
    ASSERT_EQ(f.Run(install).status, jex::SETUP_EXIT_RESTART);
    // The uninstaller copy, as the copy engine leaves it.
    std::filesystem::copy_file(f.medium() + "/disk1/setup.exe",
                               f.machine() + "/drives/C/WINDOWS/JEXUNINS.EXE",
                               std::filesystem::copy_options::overwrite_existing);
    jex::SetupRun run;
    run.machine = f.machine();
    run.uninstall = true;
    const Outcome o = f.Run(run);
    EXPECT_EQ(o.status, jex::SETUP_EXIT_SUCCESS) << o.out << o.err;
    EXPECT_NE(o.out.find("UnInstall has successfully removed JEX Vandrel"), std::string::npos)
        << o.out;
    EXPECT_EQ(jex::test::gDoubles.calls.back(), "UninstallVersion C:\\Program Files\\Zoruvo");
    EXPECT_EQ(o.LastLine(), "uninstall: success");
}

TEST(SetupRunner, RefusesWhatItCannotRun)
{
    RunnerFolder f("nt4");
    struct Case {
        const char *name;
        std::string machine, medium, answers;
        bool uninstall;
        const char *error;
    };
    const Case cases[] = {
        {"no machine", f.File("nothing"), f.medium(), "", false, "machine.toml"},
        {"no medium", f.machine(), "", "", false, "--medium"},
        {"nothing installed", f.machine(), "", "", true, "JEXUNINS.EXE does not exist"},
        {"bad answers", f.machine(), f.medium(), f.File("missing.txt"), false, "missing.txt"},
    };
    for (const Case &c : cases) {
        jex::SetupRun run;
        run.machine = c.machine;
        run.medium = c.medium;
        run.answers = c.answers;
        run.uninstall = c.uninstall;
        const Outcome o = f.Run(run);
        EXPECT_EQ(o.status, jex::SETUP_EXIT_USAGE) << c.name;
        EXPECT_NE(o.err.find(c.error), std::string::npos) << c.name << ": " << o.err;
    }
}

}  // namespace
