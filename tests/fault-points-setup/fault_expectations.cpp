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

// True when `path` names a file in `directory` itself.
bool InDirectory(const std::string &path, const std::string &directory)
{
    const std::string prefix = Lower(directory) + "\\";
    return Lower(path).rfind(prefix, 0) == 0 && path.find('\\', prefix.size()) == std::string::npos;
}

Expectation Completed(const Scenario &s, const std::string &why, std::vector<std::string> boxes = {})
{
    return Expectation{s.completed, std::move(boxes), "completed: " + why};
}

// The notice the end of an install on Windows 95/98 shows when the
// installed driver is missing, or holds no version record (its version
// text then is empty, which sorts before the included one).
const char kNoDriver[] =
    "JEX Setup: There is no JEX driver installed on your system.\\n\\nYou must install the JEX driver by "
    "choosing\\nSystem in the Control Panel.";
const char kOlderDriver[] =
    "JEX Setup: The JEX driver installed on your system (v) is older\\nthan the driver included with Vandrel "
    "(v2.04).\\n\\nThe JEX driver included with Vandrel is not\\nMicrosoft-certified.  However, it has been "
    "tested and\\ncertified by JEX.\\n\\nYou must install the JEX driver by choosing\\nSystem in the Control "
    "Panel.";

Expectation DiskRule(const Scenario &s, const win32::FaultPoint &p)
{
    const std::string &path = p.detail;
    const bool nt = s.os != "win95";
    const bool opening = p.operation == "_open";
    // On Windows 95/98 the end of the install tells when no driver is
    // installed: the driver copy needs the driver file in the install
    // directory.
    const std::vector<std::string> noDriver = nt ? std::vector<std::string>{} : std::vector<std::string>{kNoDriver};
    const std::string installedDriver =
        nt ? s.systemDir + "\\DRIVERS\\jexi2o.sys" : s.systemDir + "\\IOSUBSYS\\jexi2o.mpd";
    const std::string driverName = nt ? "jexi2o.sys" : "jexi2o.mpd";

    if (nt && Is(path, s.installDir + "\\JEX_NT.INI")) {
        return Completed(s, "the logger settings file is not written (not reported)");
    }
    if (Is(path, s.installDir) && p.operation == "CreateDirectoryA") {
        return Completed(s, "the install directory is not made: every file skipped (not reported)", noDriver);
    }
    if (InDirectory(path, s.installDir) || Is(path, s.windowsDir + "\\jexunins.exe")) {
        if (opening) {
            const bool driverSkipped = Is(path, s.installDir + "\\" + driverName);
            return Completed(s, "a file that cannot be created is skipped",
                             driverSkipped ? noDriver : std::vector<std::string>{});
        }
        return Expectation{"setup: failed at step 104", {kOutOfSpace}, "out of disk space while copying: step 501"};
    }
    if (Is(path, installedDriver) || (nt && Is(path, s.windowsDir + "\\INF\\JEXI2O.INF"))) {
        if (opening) {
            return Completed(s, "a driver file that cannot be created is left as it was",
                             Is(path, installedDriver) ? noDriver : std::vector<std::string>{});
        }
        std::vector<std::string> boxes = {kOutOfSpace};
        if (!nt) boxes.push_back(kOlderDriver);
        return Expectation{s.completed, boxes, "out of disk space for a driver file: reported, install goes on"};
    }
    if (InDirectory(path, s.systemDir)) return Completed(s, "a runtime library not installed (not reported)");
    return Expectation{"<no rule for this point>", {}, "no rule"};
}

}  // namespace

Scenario ScenarioOf(const std::string &os)
{
    const std::string restart = "setup: restart requested (start the machine again with `jex machine restart`)";
    if (os == "win95") return Scenario{os, "C:\\Program Files\\Zoruvo", "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM", restart};
    return Scenario{os, "C:\\Zoruvo", "C:\\WINNT", "C:\\WINNT\\system32", restart};
}

Expectation Expect(const Scenario &scenario, const win32::FaultPoint &failed)
{
    switch (failed.kind) {
    case win32::FaultKind::Disk: return DiskRule(scenario, failed);
    case win32::FaultKind::Registry:
        return Completed(scenario, "a registry write the installer does not check or only reports as a result");
    case win32::FaultKind::Profile: return Completed(scenario, "a profile write whose result the installer ignores");
    case win32::FaultKind::Service: return Completed(scenario, "a service call whose failure the installer tolerates");
    }
    return Expectation{};
}

}  // namespace jex::test
