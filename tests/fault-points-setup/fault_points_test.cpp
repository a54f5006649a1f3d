// Every fault point of an unattended install, in turn: for N = 1, 2, ...
// the N-th operation of one kind (disk, registry, profile, service) fails
// during a whole install of the example medium on a Windows NT 4.0 or
// Windows 95 machine, fresh or holding an earlier install of the medium
// (which the install removes first, updating an older driver and older
// runtime libraries), until an install runs without reaching the N-th;
// and likewise during the uninstaller's removal of that earlier install.
// Each run must end with the message and the step prescribed for that
// failure (or succeed when the failure is one the installer tolerates),
// never crash, hang or leak; the registry and every profile file (the
// install history among them) still parse; nothing outside the install's
// own files and keys has changed; a file of the system outside the install
// directory is as it was or whole; and the next restart deletes nothing it
// does not replace.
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
#include <vector>

#include "tests/fault-points-setup/fault_expectations.h"
#include "tests/fault-points-setup/fault_run.h"

namespace jex::test {
namespace {

constexpr int kRunSeconds = 120;

struct LoopCase {
    const char *os;
    win32::FaultKind kind;
    Earlier earlier = Earlier::None;
    bool uninstall = false;  // the earlier install removed by the uninstaller
};

std::string CaseName(const testing::TestParamInfo<LoopCase> &info)
{
    const LoopCase &c = info.param;
    const char *what = c.uninstall ? "_uninstall_" : c.earlier == Earlier::Install ? "_over_earlier_" : "_";
    return std::string(c.os) + what + win32::FaultKindName(c.kind);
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

// What must hold after any run, faulted or not: a clean end; files that
// still parse; no change but to what a complete install changes or an
// earlier install made (`allowed`); no file of the system outside the
// install directory that is neither as it was nor as a complete install
// leaves it (profile files, changed key by key, aside); and no delete at
// the next restart without its replacement. Returns the problems found.
std::vector<std::string> CommonProblems(const FaultRun &run, const MachineSnapshot &before,
                                        const MachineSnapshot &complete, const std::set<std::string> &allowed,
                                        const Scenario &scenario)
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
    for (const std::string &change : Changes(before, run.after)) {
        if (allowed.count(change) == 0) problems.push_back("changed outside the install: " + change);
    }
    for (const std::string &path : DeletedAtRestart(run.after, HostPathOf(scenario.windowsDir) + "/WININIT.INI")) {
        problems.push_back("the next restart deletes " + path + " and puts nothing in its place");
    }
    const std::string ownDir = HostPathOf(scenario.installDir) + "/";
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

// The first `n` points of `kind` in a journal, as "operation detail".
std::vector<std::string> PointsOf(const std::vector<win32::FaultPoint> &journal, win32::FaultKind kind,
                                  std::uint64_t n)
{
    std::vector<std::string> points;
    for (const win32::FaultPoint &p : journal) {
        if (p.kind == kind && p.ordinal <= n) points.push_back(p.operation + " " + p.detail);
    }
    return points;
}

class FaultPoints : public testing::TestWithParam<LoopCase> {};

TEST_P(FaultPoints, EveryPointInTurn)
{
    const LoopCase &c = GetParam();
    const Scenario scenario = ScenarioOf(c.os, c.earlier == Earlier::Install, c.uninstall);
    FaultRig rig(c.os, scenario.installDir, c.earlier);
    ASSERT_EQ(rig.Error(), "");

    // The run without a fault: how many points there are, and what a
    // complete install changes.
    const FaultRun reference = rig.Run(c.kind, 0, kRunSeconds, c.uninstall);
    std::set<std::string> allowed = Changes(rig.Before(), reference.after);
    allowed.insert(rig.EarlierChanges().begin(), rig.EarlierChanges().end());
    for (const std::string &problem :
         CommonProblems(reference, rig.Before(), reference.after, allowed, scenario)) {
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
        const FaultRun run = rig.Run(c.kind, n, kRunSeconds, c.uninstall);
        std::string label = CaseName(testing::TestParamInfo<LoopCase>(c, 0)) + " #" + std::to_string(n);
        for (const std::string &problem :
             CommonProblems(run, rig.Before(), reference.after, allowed, scenario)) {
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
        // Up to the failed point the run met the same points as the run
        // without a fault, so the point is the one the rules are given.
        EXPECT_EQ(PointsOf(run.journal, c.kind, n), PointsOf(reference.journal, c.kind, n)) << label;
        const Expectation want = Expect(scenario, hit, reference.journal);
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
    std::printf("%s: %llu points\n", CaseName(testing::TestParamInfo<LoopCase>(c, 0)).c_str(),
                static_cast<unsigned long long>(points));
    for (const auto &[summary, count] : outcomes) std::printf("  %3d  %s\n", count, summary.c_str());
}

std::vector<LoopCase> AllCases()
{
    std::vector<LoopCase> cases;
    for (Earlier earlier : {Earlier::None, Earlier::Install}) {
        for (const char *os : {"nt4", "win95"}) {
            for (int k = 0; k < win32::kFaultKinds; ++k) cases.push_back({os, static_cast<win32::FaultKind>(k), earlier});
        }
    }
    for (const char *os : {"nt4", "win95"}) {
        for (int k = 0; k < win32::kFaultKinds; ++k) {
            cases.push_back({os, static_cast<win32::FaultKind>(k), Earlier::Install, true});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Install, FaultPoints, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace jex::test
