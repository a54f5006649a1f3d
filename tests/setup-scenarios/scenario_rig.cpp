#include "tests/setup-scenarios/scenario_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/jex/setup_runner.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace jex::test {
namespace {

// Monday 10 April 2000, 09:30:00, in seconds since 1970.
constexpr std::int64_t kMonday10April2000 = 955359000;

// A stream that collects what is written into a text.
class TextStream {
  public:
    TextStream() : file_(open_memstream(&buffer_, &size_)) {}
    ~TextStream()
    {
        if (file_ != nullptr)
            std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE *file() const { return file_; }
    std::string Text()
    {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

  private:
    char *buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE *file_;
};

std::string LastLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

int RunOutcome::Count(const std::string &what) const
{
    return static_cast<int>(std::count(shown.begin(), shown.end(), what));
}

ScenarioRig::ScenarioRig(const std::string &os, const std::string &scenario)
    : name_(scenario + "-" + os), machine_(dir_.File("machine")), medium_(dir_.File("medium"))
{
    win32::OsVersion version;
    EXPECT_TRUE(win32::OsVersionFromName(os, version)) << os;
    win32::MachineSettings settings = win32::DefaultSettings(version);
    settings.fixedTime = kMonday10April2000;
    std::string error;
    EXPECT_NE(win32::Machine::Create(machine_, settings, error), nullptr) << error;
}

void ScenarioRig::BuildMedium(const medium::Manifest &manifest)
{
    std::error_code ec;
    std::filesystem::remove_all(medium_, ec);
    medium::MediumReport report;
    std::string error;
    ASSERT_TRUE(medium::BuildMedium(manifest, medium_, report, error)) << error;
    Change([this](win32::Machine &m) {
        std::string e;
        EXPECT_TRUE(m.InsertDisk('A', medium_, 1, e)) << e;
    });
}

RunOutcome ScenarioRig::RunSetup(const std::string &step, const std::string &answers,
                                 bool uninstall)
{
    const std::string script = dir_.File(step + ".answers");
    std::ofstream(script) << answers;
    SetupRun run;
    run.machine = machine_;
    run.medium = uninstall ? std::string() : medium_;
    run.answers = script;
    run.uninstall = uninstall;
    run.allowLive = false;
    run.screenshots = std::string(JEX_SCENARIO_SHOTS) + "/" + name_ + "/" + step;
    std::error_code ec;
    std::filesystem::remove_all(run.screenshots, ec);
    TextStream out, err;
    RunOutcome o;
    o.status = RunSetupProgram(run, WinMain, out.file(), err.file());
    o.out = out.Text();
    o.err = err.Text();
    o.lastLine = LastLine(o.out);
    // The runner's own errors: the answers did not meet what was shown, or
    // a screenshot could not be written.
    EXPECT_EQ(o.err.find("jex "), std::string::npos) << name_ << " " << step << ": " << o.err;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(run.screenshots, ec))
        names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        o.shown.push_back(name.substr(name.find('-') + 1));
    return o;
}

void ScenarioRig::Change(const std::function<void(win32::Machine &)> &change)
{
    std::string error;
    std::unique_ptr<win32::Machine> m = win32::Machine::Open(machine_, error);
    ASSERT_NE(m, nullptr) << error;
    win32::MachineScope scope(*m);
    change(*m);
}

win32::RestartReport ScenarioRig::Restart()
{
    win32::RestartReport report;
    Change([&report](win32::Machine &m) { report = win32::RestartMachine(m); });
    return report;
}

}  // namespace jex::test
