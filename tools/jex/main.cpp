// `jex`: the command a person uses to run the JEX I2O stack.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/jex/command.h"

namespace jex {
namespace {

std::vector<Command> &Table()
{
    static std::vector<Command> table;
    return table;
}

void PrintHelp(std::FILE *out)
{
    std::fprintf(out, "usage: jex COMMAND [ARGS]\n\ncommands:\n");
    for (const Command &c : Table()) {
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
        if (c.usage[0] != '\0') {
            std::fprintf(out, "  %-10s   jex %s %s\n", "", c.name, c.usage);
        }
    }
}

}  // namespace

CommandRegistration::CommandRegistration(const Command &command)
{
    Table().push_back(command);
}

int UsageError(const char *name, const char *message)
{
    std::fprintf(stderr, "jex %s: %s\n", name, message);
    return 2;
}

}  // namespace jex

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        jex::PrintHelp(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const jex::Command &c : jex::Table()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            return c.run(argc - 1, argv + 1);
        }
    }
    std::fprintf(stderr, "jex: unknown command \"%s\" (try \"jex help\")\n", argv[1]);
    return 2;
}
