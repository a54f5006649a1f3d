// `jex setup MACHINE --medium DIR [--answers FILE] [--screenshots DIR]` and
// `jex uninstall MACHINE [--answers FILE] [--screenshots DIR]`: run the
// installer, or the uninstaller copy it left in the Windows directory, in a
// simulated machine (setup_runner.h).
#include <cstdio>
#include <cstring>

#include "tools/jex/command.h"
#include "tools/jex/setup_runner.h"

// The installer's entry point, setup/shell/main.cpp, linked into jex.
extern int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace {

int Run(int argc, char **argv, bool uninstall)
{
    const char *name = uninstall ? "uninstall" : "setup";
    const char *usage = uninstall ? "MACHINE [--medium DIR] [--answers FILE] [--screenshots DIR]"
                                  : "MACHINE --medium DIR [--answers FILE] [--screenshots DIR]";
    if (argc < 2)
        return jex::UsageError(name, usage);
    jex::SetupRun run;
    run.machine = argv[1];
    run.uninstall = uninstall;
    for (int i = 2; i < argc; ++i) {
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

JEX_COMMAND("setup", "MACHINE --medium DIR [--answers FILE] [--screenshots DIR]",
            "run the installer in a machine, with the medium's disk 1 in A:", RunSetup);
JEX_COMMAND("uninstall", "MACHINE [--answers FILE] [--screenshots DIR]",
            "run the uninstaller that setup left in a machine's Windows directory", RunUninstall);
