// Every fault point of an unattended install, in turn: for N = 1, 2, ...
// the N-th operation of one kind (disk, registry, profile, service) fails
// during a whole install of the example medium on a fresh Windows NT 4.0 or
// Windows 95 machine, until an install runs without reaching the N-th. Each
// run must end with the message and the step prescribed for that failure
// (or succeed when the failure is one the installer tolerates), never crash,
// hang or leak; the registry, the install history and every profile file
// still parse; and nothing outside what a complete install changes has
// changed.
//
// Every point runs by default. JEX_FAULT_STRIDE=K runs every K-th point
// only (and always the last), for a quick look by hand; JEX_FAULT_JOURNAL=1
// lists the points of each loop as the run without a fault meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/fault-points-setup/fault_expectations.h"
#include "tests/fault-points-setup/fault_run.h"

namespace jex::test {
namespace {

constexpr int kRunSeconds = 120;

struct LoopCase {
    const char *os;
    win32::FaultKind kind;
};

std::string CaseName(const testing::TestParamInfo<LoopCase> &info)
{
    std::string name = std::string(info.param.os) + "_" + win32::FaultKindName(info.param.kind);
    return name;
}

std::uint64_t Stride()
{
    const char *text = std::getenv("JEX_FAULT_STRIDE");
    const long stride = text != nullptr ? std::atol(text) : 1;
    return stride > 0 ? static_cast<std::uint64_t>(stride) : 1;
}

bool IsProfileFile(const std::string &path)
{
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == ".ini";
}

// The machine folder's path of a directory on drive C:.
std::string HostPathOf(const std::string &windowsPath)
{
    std::string path = "drives/C/" + windowsPath.substr(3);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// What must hold after any run, faulted or not: a clean end, files that
// still parse, no change outside what a complete install changes
// (`complete`), and no file of the system that is neither as it was nor as
// a complete install leaves it: outside the install directory a file is
// written whole or not at all (profile files, changed key by key, aside).
// Returns the problems found.
std::vector<std::string> CommonProblems(const FaultRun &run, const MachineSnapshot &before,
                                        const MachineSnapshot &complete, const std::string &installDir)
{
    std::vector<std::string> problems;
    if (!run.process.Clean()) problems.push_back("the run ended by " + run.process.Describe() + ": " + run.err);
    if (run.err.find("jex setup:") != std::string::npos) problems.push_back("the runner gave up: " + run.err);
    if (!run.snapshotError.empty()) problems.push_back("after the run: " + run.snapshotError);
    for (const auto &[path, content] : run.after.files) {
        if (!IsProfileFile(path)) continue;
        const std::string text = content.substr(content.find(':') + 1);
        if (std::string problem = ProfileProblem(text); !problem.empty()) {
            problems.push_back(path + " does not parse: " + problem);
        }
    }
    const std::set<std::string> allowed = Changes(before, complete);
    for (const std::string &change : Changes(before, run.after)) {
        if (allowed.count(change) == 0) problems.push_back("changed outside the install: " + change);
    }
    const std::string ownDir = HostPathOf(installDir) + "/";
    for (const auto &[path, content] : run.after.files) {
        if (path.rfind("drives/", 0) != 0 || path.rfind(ownDir, 0) == 0 || IsProfileFile(path)) continue;
        auto was = before.files.find(path);
        auto whole = complete.files.find(path);
        if ((was == before.files.end() || was->second != content) &&
            (whole == complete.files.end() || whole->second != content)) {
            problems.push_back(path + " is left neither as it was nor whole");
        }
    }
    return problems;
}

class FaultPoints : public testing::TestWithParam<LoopCase> {};

TEST_P(FaultPoints, EveryPointInTurn)
{
    const LoopCase &c = GetParam();
    const Scenario scenario = ScenarioOf(c.os);
    FaultRig rig(c.os, scenario.installDir);
    ASSERT_EQ(rig.Error(), "");

    // The run without a fault: how many points there are, and what a
    // complete install changes.
    const FaultRun reference = rig.Run(c.kind, 0, kRunSeconds);
    for (const std::string &problem : CommonProblems(reference, rig.Before(), reference.after, scenario.installDir)) {
        ADD_FAILURE() << problem;
    }
    ASSERT_EQ(reference.lastLine, scenario.completed) << reference.out << reference.err;
    const std::uint64_t points = reference.counts[static_cast<int>(c.kind)];
    if (std::getenv("JEX_FAULT_JOURNAL") != nullptr) {
        for (const win32::FaultPoint &p : reference.journal) {
            if (p.kind == c.kind) std::printf("  #%llu %s %s\n", static_cast<unsigned long long>(p.ordinal),
                                              p.operation.c_str(), p.detail.c_str());
        }
    }

    std::map<std::string, int> outcomes;
    const std::uint64_t stride = Stride();
    for (std::uint64_t n = 1; n <= points + 1; ++n) {
        if (n % stride != 0 && n < points) continue;
        const FaultRun run = rig.Run(c.kind, n, kRunSeconds);
        std::string label = std::string(c.os) + " " + win32::FaultKindName(c.kind) + " #" + std::to_string(n);
        for (const std::string &problem : CommonProblems(run, rig.Before(), reference.after, scenario.installDir)) {
            ADD_FAILURE() << label << ": " << problem;
        }
        if (n == points + 1) {
            // Past the last point: the install completes untouched.
            EXPECT_TRUE(run.failed.empty()) << label << ": a point past the last one was reached";
            EXPECT_EQ(run.lastLine, scenario.completed) << label;
            continue;
        }
        if (run.failed.size() != 1 || run.failed[0].ordinal != n) {
            ADD_FAILURE() << label << ": the point was not reached";
            continue;
        }
        const win32::FaultPoint &hit = run.failed[0];
        label += " (" + hit.operation + " " + hit.detail + ")";
        const Expectation want = Expect(scenario, hit);
        std::vector<std::string> extra;
        for (const std::string &box : run.boxes) {
            if (std::find(reference.boxes.begin(), reference.boxes.end(), box) == reference.boxes.end()) {
                extra.push_back(box);
            }
        }
        EXPECT_EQ(run.lastLine, want.lastLine) << label << "\n" << run.out;
        EXPECT_EQ(extra, want.extraBoxes) << label << "\n" << run.out;
        ++outcomes[want.summary];
    }
    std::printf("%s %s: %llu points\n", c.os, win32::FaultKindName(c.kind), static_cast<unsigned long long>(points));
    for (const auto &[summary, count] : outcomes) std::printf("  %3d  %s\n", count, summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Install, FaultPoints,
                         testing::Values(LoopCase{"nt4", win32::FaultKind::Disk},
                                         LoopCase{"nt4", win32::FaultKind::Registry},
                                         LoopCase{"nt4", win32::FaultKind::Profile},
                                         LoopCase{"nt4", win32::FaultKind::Service},
                                         LoopCase{"win95", win32::FaultKind::Disk},
                                         LoopCase{"win95", win32::FaultKind::Registry},
                                         LoopCase{"win95", win32::FaultKind::Profile},
                                         LoopCase{"win95", win32::FaultKind::Service}),
                         CaseName);

}  // namespace
}  // namespace jex::test
