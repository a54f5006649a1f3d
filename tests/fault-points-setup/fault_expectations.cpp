#include "tests/fault-points-setup/fault_expectations.h"

#include <algorithm>
#include <cctype>

namespace jex::test {
namespace {

const char kOutOfSpace[] = "ERROR: Out of disk space";

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool Is(const std::string &path, const std::string &expected)
{
    return Lower(path) == Lower(expected);
}

Expectation Completed(const Scenario &s, const std::string &why, std::vector<std::string> boxes = {})
{
    return Expectation{s.completed, std::move(boxes), "completed: " + why};
}

// The notice the end of an install on Windows 95/98 shows when the driver
// could not be copied: none is installed, or the earlier one (2.03) is
// older than the included one.
std::string DriverNotice(const Scenario &s)
{
    if (!s.overEarlier) {
        return "JEX Setup: There is no JEX driver installed on your system.\\n\\nYou must install the JEX "
               "driver by choosing\\nSystem in the Control Panel.";
    }
    return "JEX Setup: The JEX driver installed on your system (v2.03) is older\\nthan the driver included with "
           "Vandrel (v2.04).\\n\\nThe JEX driver included with Vandrel is not\\nMicrosoft-certified.  However, "
           "it has been tested and\\ncertified by JEX.\\n\\nYou must install the JEX driver by choosing\\nSystem "
           "in the Control Panel.";
}
// The directory part of a path.
std::string DirectoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A full drive: every file the install writes reports "Out of disk space"
// (also when the drive is too full to create the file or the install
// directory), except the shared runtime libraries, whose update reports
// nothing. The files of the system (driver, INF, uninstaller copy, runtime
// libraries) are written through a scratch file beside them, so the point
// is named by its directory.
Expectation DiskRule(const Scenario &s, const win32::FaultPoint &p)
{
    const bool nt = s.os != "win95";
    const std::string directory = DirectoryOf(p.detail);
    const Expectation copyFails{"setup: failed at step 104", {kOutOfSpace}, "out of disk space while copying: step 501"};
    if (Is(p.detail, s.installDir) && p.operation == "CreateDirectoryA") return copyFails;
    if (nt && Is(p.detail, s.installDir + "\\JEX_NT.INI")) {
        return Expectation{"setup: failed at step 506", {kOutOfSpace},
                           "out of disk space for the logger settings: step 501, no services"};
    }
    if (Is(directory, s.installDir) || Is(directory, s.windowsDir)) return copyFails;
    const std::string driverDir = nt ? s.systemDir + "\\DRIVERS" : s.systemDir + "\\IOSUBSYS";
    // The unattended driver update's backup of the earlier driver reports
    // nothing.
    if (Is(p.detail, driverDir + "\\JEXI2O.BA$")) return Completed(s, "the driver's backup not made (not reported)");
    if (p.operation == "MoveFileExA") return Completed(s, "a runtime library not replaced at restart (not reported)");
    if (Is(directory, driverDir) || (nt && Is(directory, s.windowsDir + "\\INF"))) {
        // The driver stays as it was: not installed, which the end of an
        // install on Windows 95/98 tells.
        std::vector<std::string> boxes = {kOutOfSpace};
        if (!nt && Is(directory, driverDir)) boxes.push_back(DriverNotice(s));
        return Expectation{s.completed, boxes, "out of disk space for a driver file: reported, install goes on"};
    }
    if (Is(directory, s.systemDir)) return Completed(s, "a runtime library not installed (not reported)");
    return Expectation{"<no rule for this point>", {}, "no rule"};
}

// The install history's record count is written first by the removal of
// the earlier version; on Windows 95/98 a record left counted ends the
// start-up, which allows one version only (silently in an autorun install).
Expectation ProfileRule(const Scenario &s, const win32::FaultPoint &p, const std::vector<win32::FaultPoint> &journal)
{
    const std::string count = "[Main] TimesInstalled";
    const auto isCount = [&count](const win32::FaultPoint &q) {
        return q.detail.size() >= count.size() && q.detail.compare(q.detail.size() - count.size(), count.size(), count) == 0;
    };
    if (s.os == "win95" && s.overEarlier && isCount(p)) {
        const auto first = std::find_if(journal.begin(), journal.end(), isCount);
        if (first != journal.end() && first->ordinal == p.ordinal) {
            return Expectation{"setup: ended at start-up", {},
                               "the earlier version's record stays counted: one version only, ends at start-up"};
        }
    }
    return Completed(s, "a profile write whose result the installer ignores");
}

}  // namespace

Scenario ScenarioOf(const std::string &os, bool overEarlier, bool uninstall)
{
    const std::string completed =
        uninstall ? "uninstall: success" : "setup: restart requested (start the machine again with `jex machine restart`)";
    if (os == "win95") {
        return Scenario{os, "C:\\Program Files\\Zoruvo", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM", completed, overEarlier,
                        uninstall};
    }
    return Scenario{os, "C:\\Zoruvo", "C:\\WINNT", "C:\\WINNT\\system32", completed, overEarlier, uninstall};
}

Expectation Expect(const Scenario &scenario, const win32::FaultPoint &failed,
                   const std::vector<win32::FaultPoint> &journal)
{
    // The uninstall looks at none of the results of its writes and service
    // calls: it removes what it can and reports the version removed.
    if (scenario.uninstall) return Completed(scenario, "the uninstall goes on without the failed step");
    switch (failed.kind) {
    case win32::FaultKind::Disk: return DiskRule(scenario, failed);
    case win32::FaultKind::Registry:
        return Completed(scenario, "a registry write the installer does not check or only reports as a result");
    case win32::FaultKind::Profile: return ProfileRule(scenario, failed, journal);
    case win32::FaultKind::Service: return Completed(scenario, "a service call whose failure the installer tolerates");
    }
    return Expectation{};
}

}  // namespace jex::test
