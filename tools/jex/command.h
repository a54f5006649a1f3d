// The sub-commands of the `jex` program. Each command lives in a file of its
// own and registers itself with a JEX_COMMAND line, so adding one touches no
// other file.
#pragma once

namespace jex {

struct Command {
    const char *name;     // the word after `jex`
    const char *usage;    // arguments, for the help text
    const char *summary;  // one line for the help text
    int (*run)(int argc, char **argv);  // argv[0] is the command's name; returns the exit code
};

// Adds a command to the table; used through JEX_COMMAND.
struct CommandRegistration {
    explicit CommandRegistration(const Command &command);
};

// Prints "jex NAME: MESSAGE" to standard error and returns 2, the exit code
// for bad usage.
int UsageError(const char *name, const char *message);

}  // namespace jex

#define JEX_COMMAND_JOIN2(a, b) a##b
#define JEX_COMMAND_JOIN(a, b) JEX_COMMAND_JOIN2(a, b)
#define JEX_COMMAND(...) \
    static const ::jex::CommandRegistration JEX_COMMAND_JOIN(jexCommand, __LINE__){::jex::Command{__VA_ARGS__}}
