/*
 * Builds an example medium and a template machine folder once, then for each run copies the
 * template, runs setup on the copy in a bounded child process and collects what it left behind.
 * Memory the child changes is lost with it, so its results come back through files: the runner's
 * two output streams and a tab-separated plan, which the parent parses into a FaultRun. Error()
 * must be empty after construction before a run has a usable template. The working files have
 * fixed names in the rig's directory, so runs of one rig must follow one another, not overlap.
 */
#include "tests/fault-points-setup/fault_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/version_signature.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/version/pe_writer.h"
#include "platform/win32/version/version_resource_writer.h"
#include "tools/jex/setup_runner.h"
#include "tools/medium/medium.h"

// Declared by hand at global scope so that it can be handed to RunSetupProgram; inside the
// namespace the same line would declare a different function.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace jex::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the callers rely on when a child ended
// before writing one.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "default: message box "TITLE": "TEXT": button N" lines of the runner.
std::vector<std::string> ShownBoxes(const std::string &out)
{
    static const std::string kPrefix = "default: message box \"";
    std::vector<std::string> boxes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kPrefix, 0) != 0) continue;
        // The title ends at the first separator but the text at the last "button" mark, so quotes
        // inside the text stay in it. A line with title A and text B yields "A: B".
        const std::size_t titleEnd = line.find("\": \"", kPrefix.size());
        const std::size_t textEnd = line.rfind("\": button");
        if (titleEnd == std::string::npos || textEnd == std::string::npos || textEnd < titleEnd) continue;
        boxes.push_back(line.substr(kPrefix.size(), titleEnd - kPrefix.size()) + ": " +
                        line.substr(titleEnd + 4, textEnd - titleEnd - 4));
    }
    return boxes;
}

// Trailing newlines go first, so "a\nb\n\n" gives "b"; a text without any other newline is
// returned whole.
std::string LastLine(std::string text)
{
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

void WritePoint(std::ofstream &out, const char *what, const win32::FaultPoint &p)
{
    // The detail comes last because ReadPlan takes the rest of the line for it, tabs included. A
    // tab in the operation would shift the fields after it.
    out << what << '\t' << static_cast<int>(p.kind) << '\t' << p.ordinal << '\t' << p.operation << '\t' << p.detail
        << '\n';
}

// The plan as the child leaves it for the parent: one line per count,
// failed point and journal entry.
void WritePlan(const win32::FaultPlan &plan, const std::string &path)
{
    std::ofstream out(path);
    for (int k = 0; k < win32::kFaultKinds; ++k) {
        out << "count\t" << k << '\t' << plan.Count(static_cast<win32::FaultKind>(k)) << '\n';
    }
    for (const win32::FaultPoint &p : plan.Failed()) WritePoint(out, "failed", p);
    for (const win32::FaultPoint &p : plan.Journal()) WritePoint(out, "journal", p);
}

// Appends to the lists of `run`, so it expects a fresh FaultRun. A missing plan file leaves the
// counts at zero and both lists empty.
void ReadPlan(const std::string &path, FaultRun &run)
{
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Cuts four fields at tabs and leaves the remainder as the fifth. Missing fields become
        // empty strings, so the indexes below always exist: "count\t0\t12" gives "count", "0",
        // "12", "", "".
        for (int i = 0; i < 4; ++i) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            start = tab == std::string::npos ? line.size() : tab + 1;
        }
        fields.push_back(line.substr(std::min(start, line.size())));
        const int kind = std::atoi(fields[1].c_str());
        // The kind indexes run.counts below, so a number outside the array must not get past here.
        if (kind < 0 || kind >= win32::kFaultKinds) continue;
        if (fields[0] == "count") {
            run.counts[kind] = std::strtoull(fields[2].c_str(), nullptr, 10);
            continue;
        }
        win32::FaultPoint p{static_cast<win32::FaultKind>(kind), std::strtoull(fields[2].c_str(), nullptr, 10),
                            fields[3], fields[4]};
        (fields[0] == "failed" ? run.failed : run.journal).push_back(p);
    }
}

// Runs setup in a child on `machine`, the plan armed with `kind` at `n`.
BoundedResult RunSetupInChild(const std::string &machine, const std::string &medium, win32::FaultKind kind,
                              std::uint64_t n, const std::string &plan, const std::string &out,
                              const std::string &err, int seconds, bool uninstall = false)
{
    return RunBounded(
        [&]() {
            jex::SetupRun run;
            run.machine = machine;
            // The uninstaller is the copy already on the machine, so that run gets no medium.
            run.medium = uninstall ? std::string() : medium;
            run.uninstall = uninstall;
            run.allowLive = false;
            // Captures by value. The journal and the fault are both set before setup starts, so
            // the ordinals in the journal and the armed ordinal belong to the same run.
            run.prepare = [kind, n](win32::Machine &m) {
                win32::FaultsOf(m).KeepJournal(true);
                win32::FaultsOf(m).Arm(kind, n);
            };
            // The plan must be written inside the child, where its counters live. If the child
            // dies before this is called there is no plan file.
            run.inspect = [&plan](win32::Machine &m) { WritePlan(win32::FaultsOf(m), plan); };
            // What the installer itself prints (the class driver step's
            // trace lines) goes beside the runner's lines, not into the
            // test's log; sanitizer reports still reach it.
            if (std::freopen((out + ".stdout").c_str(), "w", stdout) == nullptr) return 100;
            std::FILE *o = std::fopen(out.c_str(), "w");
            std::FILE *e = std::fopen(err.c_str(), "w");
            if (o == nullptr || e == nullptr) return 100;
            const int status = jex::RunSetupProgram(run, WinMain, o, e);
            // Closing flushes the buffered lines here, so they reach the files however the child
            // exits afterwards.
            std::fclose(o);
            std::fclose(e);
            return status;
        },
        seconds);
}

bool PutFile(win32::Machine &m, const std::string &windowsPath, const std::vector<std::uint8_t> &bytes)
{
    // A path that resolves to no host file fails here, before anything is written.
    const win32::PathInfo info = m.Resolve(windowsPath.c_str());
    return !info.host.empty() && win32::WriteFileAtomically(info.host, std::string(bytes.begin(), bytes.end())) == 0;
}

// A driver image carrying the driver's record with version 2.03.
std::vector<std::uint8_t> OlderDriver()
{
    // Starts from a copy of the current driver's signature, so only the sub-revision differs; that
    // field holds a character digit, not a number.
    VERSION_SIGNATURE record = GlobalDriverSignature;
    record.SubRevision = '3';
    win32::pe::PeImageSpec image;
    image.driver = true;
    image.dll = false;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&record);
    image.data.assign(bytes, bytes + sizeof record);
    return win32::pe::BuildPeImage(image);
}

// A runtime library whose file version is below the medium's.
std::vector<std::uint8_t> OlderRuntime()
{
    win32::version::VersionInfo info;
    info.fileVersion = info.productVersion = win32::version::MakeVersion(5, 0, 0, 0);
    info.fileType = VFT_DLL;
    win32::pe::PeImageSpec image;
    image.version = info;
    return win32::pe::BuildPeImage(image);
}

}  // namespace

// Works on the template in place, so every later run copies the aged install. It reports failure
// only through error_, and the fresh snapshot has to precede the install, since afterwards nothing
// else records the original state.
void FaultRig::InstallEarlierVersion()
{
    MachineSnapshot fresh;
    if (!TakeSnapshot(template_, fresh, error_)) return;
    // With n = 0 no operation fails, so the kind given here has no effect.
    const BoundedResult first = RunSetupInChild(template_, medium_, win32::FaultKind::Disk, 0, dir_.File("first.plan"),
                                                dir_.File("first.out"), dir_.File("first.err"), 120);
    const std::string ending = LastLine(ReadText(dir_.File("first.out")));
    // A clean end only tells that the process exited normally, whatever its status, so the
    // runner's last line must also show that setup got as far as asking for the restart.
    if (!first.Clean() || ending.rfind("setup: restart requested", 0) != 0) {
        error_ = "the earlier install ended by " + first.Describe() + " (" + ending +
                 "): " + ReadText(dir_.File("first.err"));
        return;
    }
    std::unique_ptr<win32::Machine> m = win32::Machine::Open(template_, error_);
    if (!m) return;
    // A person stops the services before installing again.
    m->System().StopAll();
    const win32::MachineSettings &settings = m->Settings();
    const bool nt = win32::IsNt(settings.os);
    // Both the folder and the file name of the driver depend on the Windows family.
    const std::string driver = settings.systemDir + (nt ? "\\DRIVERS\\jexi2o.sys" : "\\IOSUBSYS\\jexi2o.mpd");
    bool ok = PutFile(*m, driver, OlderDriver());
    for (const char *name : {"MSVCRT.DLL", "MSVCIRT.DLL"}) {
        // The short circuit keeps the first failure: once a write fails, no further file is
        // replaced.
        ok = ok && PutFile(*m, settings.systemDir + "\\" + name, OlderRuntime());
    }
    if (!ok) error_ = "cannot make the earlier version's files older";
    // Closed before the folder is read again, so that no open machine is left over it during the
    // snapshot.
    m.reset();
    MachineSnapshot earlier;
    // The difference includes the aged driver and libraries as well as what setup installed; it
    // stays empty after any error.
    if (error_.empty() && TakeSnapshot(template_, earlier, error_)) earlierChanges_ = Changes(fresh, earlier);
}

// Each stage starts only if the one before it succeeded, and the object is still constructed on
// failure, so callers have to look at Error().
FaultRig::FaultRig(const std::string &os, const std::string &pathname, Earlier earlier)
{
    medium_ = dir_.File("medium");
    template_ = dir_.File("template");
    jex::medium::Manifest manifest = jex::medium::ExampleManifest();
    manifest.autorun = {{"Pathname", pathname}, {"Zoruvo", "YES"}, {"Jexsnmp", "YES"},
                        {"Driver", "YES"},      {"Jexscom", "YES"}, {"Jexelog", "YES"}};
    jex::medium::MediumReport report;
    win32::OsVersion version;
    if (!win32::OsVersionFromName(os, version)) {
        error_ = "unknown Windows kind " + os;
    } else if (jex::medium::BuildMedium(manifest, medium_, report, error_)) {
        // Opened once, so that the copies are machines that have started.
        std::unique_ptr<win32::Machine> m = win32::Machine::Create(template_, win32::DefaultSettings(version), error_);
        if (m) m = win32::Machine::Open(template_, error_);
        // An empty error_ is the test for success just below, so the machine pointer decides here
        // and any text left by the calls is dropped.
        if (m) error_.clear();
        m.reset();
        if (error_.empty() && earlier == Earlier::Install) InstallEarlierVersion();
    }
}

FaultRun FaultRig::Run(win32::FaultKind kind, std::uint64_t n, int seconds, bool uninstall)
{
    FaultRun result;
    const std::string machine = dir_.File("run");
    const std::string plan = dir_.File("run.plan");
    const std::string out = dir_.File("run.out");
    const std::string err = dir_.File("run.err");
    std::error_code ec;
    // An error here is overwritten by the copy below, which does not allow overwriting and so
    // fails itself if old files remain.
    fs::remove_all(machine, ec);
    // Without this, a child that dies early would appear to have produced the previous run's
    // output and plan.
    for (const std::string &file : {plan, out, err}) fs::remove(file, ec);
    fs::copy(template_, machine, fs::copy_options::recursive, ec);
    // Taken from the copy before setup touches it; Before() therefore describes the latest run
    // only.
    if (ec || !TakeSnapshot(machine, before_, result.snapshotError)) {
        // A failed copy skips the snapshot and leaves its error empty, so the message is made
        // here; a failed snapshot keeps its own.
        if (result.snapshotError.empty()) result.snapshotError = "cannot copy the machine: " + ec.message();
        return result;
    }

    // The files are read whatever the outcome, since a crashed or timed-out child may still have
    // left useful lines.
    result.process = RunSetupInChild(machine, medium_, kind, n, plan, out, err, seconds, uninstall);
    result.out = ReadText(out);
    result.err = ReadText(err);
    result.lastLine = LastLine(result.out);
    result.boxes = ShownBoxes(result.out);
    ReadPlan(plan, result);
    // The return value is not needed: a failure shows in snapshotError, and the rest of the result
    // is still returned.
    TakeSnapshot(machine, result.after, result.snapshotError);
    return result;
}

}  // namespace jex::test
