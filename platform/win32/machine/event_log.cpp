#include "platform/win32/machine/event_log.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace win32 {
namespace {

std::string LocalTimeText(const Machine &m)
{
    const MachineSettings &s = m.Settings();
    const std::time_t utc =
        s.fixedTime ? static_cast<std::time_t>(*s.fixedTime) : std::time(nullptr);
    const std::time_t local = utc + s.utcOffsetMinutes * 60;
    std::tm t{};
    if (gmtime_r(&local, &t) == nullptr)
        return "(no time)";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    return buf;
}

std::string OneLine(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string EventLogPath(const std::string &machineFolder)
{
    return machineFolder + "/events.log";
}

void LogEvent(const Machine &machine, const char *area, const std::string &text)
{
    std::string field = area;
    if (field.size() < 8)
        field.append(8 - field.size(), ' ');
    const std::string line = LocalTimeText(machine) + " " + field + " " + OneLine(text) + "\n";
    // One write of the whole line with O_APPEND, so that lines never mix.
    int fd = ::open(EventLogPath(machine.Folder()).c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::vector<std::string> ReadEventLog(const std::string &machineFolder)
{
    std::vector<std::string> lines;
    std::string text;
    if (!ReadHostFile(EventLogPath(machineFolder), text))
        return lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

}  // namespace win32
