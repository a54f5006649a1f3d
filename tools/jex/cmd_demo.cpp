// `jex demo`: the main job on its built-in defaults, what `./run demo` shows.
#include <cstdio>

#include "tools/jex/command.h"
#include "tools/jex/signature_print.h"

namespace {

int RunDemo(int argc, char **argv)
{
    if (argc > 1) {
        return jex::UsageError(argv[0], "takes no arguments");
    }
    std::printf("JEX I2O stack: version signature records of the two deliverables\n\n");
    jex::PrintDeliverableSignatures(stdout);
    return 0;
}

}  // namespace

JEX_COMMAND("demo", "", "run the built-in demonstration", RunDemo);
