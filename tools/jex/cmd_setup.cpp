// `jex setup MACHINE --medium DIR [--answers FILE] [--screenshots DIR]
// [--fail KIND:N]...` and `jex uninstall MACHINE [--answers FILE]
// [--screenshots DIR] [--fail KIND:N]...`: run the installer, or the
// uninstaller copy it left in the Windows directory, in a simulated machine
// (setup_runner.h), optionally with the N-th operation of a kind made to
// fail (platform/win32/machine/fault_plan.h).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/win32/machine/fault_plan.h"
#include "tools/jex/command.h"
#include "tools/jex/setup_runner.h"

// The installer's entry point, setup/shell/main.cpp, linked into jex.
extern int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace {

using Fault = std::pair<win32::FaultKind, std::uint64_t>;

const char kFailHelp[] =
    "  --fail KIND:N   make the N-th operation of KIND (counted from 1 over the\n"
    "                  whole run) fail as Windows fails it; may be given once per\n"
    "                  kind. KIND is one of\n"
    "                    disk      creating or writing a file, copying, moving,\n"
    "                              making a directory: a full drive\n"
    "                    registry  creating, opening for change, setting or\n"
    "                              deleting a key or value: access denied\n"
    "                    profile   a profile (INI) write that changes a file\n"
    "                    service   a call of the service control manager (NT)\n"
    "                  Before the last line, a line per kind tells what failed or\n"
    "                  that the point was not reached, and one line how many\n"
    "                  operations of each kind the run made.\n";

// Lines on what the plan did, printed before the line that says how setup
// ended.
void ReportFaults(win32::Machine &machine, const std::vector<Fault> &faults)
{
    const win32::FaultPlan &plan = win32::FaultsOf(machine);
    for (const auto &[kind, n] : faults) {
        const win32::FaultPoint *hit = nullptr;
        for (const win32::FaultPoint &p : plan.Failed()) {
            if (p.kind == kind)
                hit = &p;
        }
        if (hit != nullptr) {
            std::printf("fault: %s operation %llu failed: %s %s\n", win32::FaultKindName(kind),
                        static_cast<unsigned long long>(n), hit->operation.c_str(),
                        hit->detail.c_str());
        } else {
            std::printf("fault: %s operation %llu not reached\n", win32::FaultKindName(kind),
                        static_cast<unsigned long long>(n));
        }
    }
    std::printf("fault points:");
    for (int k = 0; k < win32::kFaultKinds; ++k) {
        const auto kind = static_cast<win32::FaultKind>(k);
        std::printf("%s %s %llu", k == 0 ? "" : ",", win32::FaultKindName(kind),
                    static_cast<unsigned long long>(plan.Count(kind)));
    }
    std::printf("\n");
}

int Run(int argc, char **argv, bool uninstall)
{
    const char *name = uninstall ? "uninstall" : "setup";
    const char *usage = uninstall
                            ? "MACHINE [--medium DIR] [--answers FILE] [--screenshots DIR] [--fail KIND:N]..."
                            : "MACHINE --medium DIR [--answers FILE] [--screenshots DIR] [--fail KIND:N]...";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: jex %s %s\n%s", name, usage, kFailHelp);
        return 0;
    }
    if (argc < 2)
        return jex::UsageError(name, usage);
    jex::SetupRun run;
    run.machine = argv[1];
    run.uninstall = uninstall;
    std::vector<Fault> faults;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fail") == 0 && i + 1 < argc) {
            Fault fault;
            std::string error;
            if (!win32::ParseFaultOption(argv[++i], fault.first, fault.second, error))
                return jex::UsageError(name, ("--fail " + error).c_str());
            for (const Fault &f : faults) {
                if (f.first == fault.first)
                    return jex::UsageError(name, "--fail: give each kind once");
            }
            faults.push_back(fault);
            continue;
        }
        std::string *value = nullptr;
        if (std::strcmp(argv[i], "--medium") == 0)
            value = &run.medium;
        if (std::strcmp(argv[i], "--answers") == 0)
            value = &run.answers;
        if (std::strcmp(argv[i], "--screenshots") == 0)
            value = &run.screenshots;
        if (value == nullptr || i + 1 >= argc)
            return jex::UsageError(name, usage);
        *value = argv[++i];
    }
    if (!uninstall && run.medium.empty())
        return jex::UsageError(name, "--medium DIR is needed");
    if (!run.medium.empty()) {
        // The machine takes a relative medium from its own folder; the
        // person means the one where they stand.
        std::error_code ec;
        run.medium = std::filesystem::absolute(run.medium, ec).string();
    }
    if (!faults.empty()) {
        run.prepare = [&faults](win32::Machine &machine) {
            for (const auto &[kind, n] : faults)
                win32::FaultsOf(machine).Arm(kind, n);
        };
        run.inspect = [&faults](win32::Machine &machine) {
            std::fflush(stdout);
            ReportFaults(machine, faults);
        };
    }
    return jex::RunSetupProgram(run, WinMain, stdout, stderr);
}

int RunSetup(int argc, char **argv)
{
    return Run(argc, argv, false);
}

int RunUninstall(int argc, char **argv)
{
    return Run(argc, argv, true);
}

}  // namespace

JEX_COMMAND("setup", "MACHINE --medium DIR [--answers FILE] [--screenshots DIR] [--fail KIND:N]...",
            "run the installer in a machine, with the medium's disk 1 in A:", RunSetup);
JEX_COMMAND("uninstall", "MACHINE [--answers FILE] [--screenshots DIR] [--fail KIND:N]...",
            "run the uninstaller that setup left in a machine's Windows directory", RunUninstall);
