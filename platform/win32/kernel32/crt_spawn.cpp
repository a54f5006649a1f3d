// The C runtime's spawn calls. Nothing of the host ever runs: the machine's
// command runner (set by whoever runs a program in the machine) decides
// what a command does; without one the command is recorded in ran.log.
#include <cerrno>
#include <cstdarg>
#include <string>
#include <vector>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/programs/command_interpreter.h"

std::intptr_t _spawnv(int mode, const char *program, const char *const *argv)
{
    win32::Machine *m = win32::CurrentMachine();
    if (program == nullptr || argv == nullptr || argv[0] == nullptr || (mode != _P_WAIT && mode != _P_NOWAIT)) {
        errno = EINVAL;
        return -1;
    }
    if (m == nullptr || GetFileAttributesA(program) == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;
        return -1;
    }
    std::string line;
    for (const char *const *a = argv; *a != nullptr; ++a) {
        if (!line.empty()) line += ' ';
        line += *a;
    }
    int code = 0;
    if (m->commandRunner) {
        code = m->commandRunner(program, line);
    } else {
        m->LogCommand(line);
        code = win32::RunMachineProgram(*m, program, line);
    }
    // With _P_NOWAIT the runtime returns a process handle; the stand-in's
    // commands have ended by then, so a positive dummy handle stands for it.
    return mode == _P_WAIT ? code : 1;
}

std::intptr_t _spawnl(int mode, const char *program, const char *arg0, ...)
{
    std::vector<const char *> args{arg0};
    va_list ap;
    va_start(ap, arg0);
    while (args.back() != nullptr) args.push_back(va_arg(ap, const char *));
    va_end(ap);
    return _spawnv(mode, program, args.data());
}
