#include "platform/win32/programs/command_interpreter.h"

#include <cctype>
#include <vector>

#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/windows_path.h"
#include "platform/win32/programs/snmp_agent.h"

namespace win32 {
namespace {

std::string Lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The last name of a path.
std::string FileName(const std::string &path)
{
    const std::size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits a command line into words as the runtime does: blanks separate,
// double quotes group (and are removed).
std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

bool IsInterpreter(const Machine &m, const std::string &program)
{
    const std::string name = Lower(FileName(program));
    if (name == "cmd.exe" || name == "command.com")
        return true;
    for (const auto &[n, v] : m.Settings().environment) {
        if (EqualNoCase(n, "COMSPEC") && EqualNoCase(FileName(v), FileName(program)))
            return true;
    }
    return false;
}

// The file a command's first word names, looked up as the interpreter does;
// empty when there is none.
std::string FindCommandFile(const Machine &m, const std::string &word)
{
    std::vector<std::string> dirs;
    if (word.find_first_of("\\:") != std::string::npos) {
        dirs.push_back("");
    } else {
        dirs = {m.currentDirectory, m.Settings().windowsDir, m.Settings().systemDir};
        for (const auto &[n, v] : m.Settings().environment) {
            if (!EqualNoCase(n, "PATH"))
                continue;
            std::size_t pos = 0;
            while (pos <= v.size()) {
                std::size_t end = v.find(';', pos);
                if (end == std::string::npos)
                    end = v.size();
                if (end > pos)
                    dirs.push_back(v.substr(pos, end - pos));
                pos = end + 1;
            }
        }
    }
    const bool hasExtension = FileName(word).find('.') != std::string::npos;
    for (const std::string &dir : dirs) {
        const std::string base = dir.empty() ? word : dir + (dir.back() == '\\' ? "" : "\\") + word;
        for (const char *ext : {"", ".COM", ".EXE", ".BAT"}) {
            if (hasExtension != (*ext == '\0'))
                continue;
            const PathInfo info = m.Resolve((base + ext).c_str());
            if (info.Exists() && !info.directory && !info.device)
                return info.full;
        }
    }
    return {};
}

// Runs a program the machine knows; false when it does not know it.
bool RunKnownProgram(Machine &m, const std::string &file, const std::vector<std::string> &args,
                     std::string &what)
{
    if (!EqualNoCase(FileName(file), "SNMP.EXE"))
        return false;
    if (args.size() == 1 && EqualNoCase(args[0], "-close")) {
        what = CloseSnmpAgent(m) ? "closed the SNMP agent" : "the SNMP agent was not running";
        return true;
    }
    if (args.empty() && EqualNoCase(file, SnmpAgentPath(m))) {
        what = StartSnmpAgent(m) ? "started the SNMP agent" : "could not start the SNMP agent";
        return true;
    }
    return false;
}

int RunCommand(Machine &m, const std::string &command)
{
    if (command.find_first_of("&|<>^") != std::string::npos) {
        LogEvent(m, "command", "not run: " + command);
        return 0;
    }
    std::vector<std::string> words = Words(command);
    if (words.empty())
        return 0;
    const std::string file = FindCommandFile(m, words[0]);
    std::string what;
    if (!file.empty() && RunKnownProgram(m, file, {words.begin() + 1, words.end()}, what)) {
        LogEvent(m, "command", "ran: " + command + " (" + what + ")");
    } else {
        LogEvent(m, "command", "not run: " + command);
    }
    return 0;
}

}  // namespace

int RunMachineProgram(Machine &machine, const std::string &program, const std::string &commandLine)
{
    if (!IsInterpreter(machine, program)) {
        std::vector<std::string> words = Words(commandLine);
        std::string what;
        const PathInfo info = machine.Resolve(program.c_str());
        if (!words.empty() &&
            RunKnownProgram(machine, info.full, {words.begin() + 1, words.end()}, what)) {
            LogEvent(machine, "command", "ran: " + commandLine + " (" + what + ")");
        } else {
            LogEvent(machine, "command", "not run: " + program + ": " + commandLine);
        }
        return 0;
    }
    // The interpreter: "/c COMMAND" runs one command and ends. The switch is
    // the first word "/c" after the interpreter's own name, which may hold
    // blanks.
    std::size_t pos = std::string::npos;
    for (std::size_t at = commandLine.find(' '); at != std::string::npos;
         at = commandLine.find(' ', at + 1)) {
        if (commandLine.size() >= at + 3 && commandLine[at + 1] == '/' &&
            std::tolower(static_cast<unsigned char>(commandLine[at + 2])) == 'c' &&
            (commandLine.size() == at + 3 || commandLine[at + 3] == ' ')) {
            pos = at + 3;
            break;
        }
    }
    if (pos == std::string::npos) {
        LogEvent(machine, "command", "not run: " + commandLine);
        return 0;
    }
    std::string rest = commandLine;
    while (pos < rest.size() && rest[pos] == ' ')
        ++pos;
    return RunCommand(machine, rest.substr(pos));
}

}  // namespace win32
