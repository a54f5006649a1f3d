#include "platform/win32/programs/snmp_agent.h"

#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/system_state.h"

namespace win32 {
namespace {

constexpr const char *kAgentName = "SNMP.EXE";

}  // namespace

std::string SnmpAgentPath(const Machine &machine)
{
    return machine.Settings().windowsDir + "\\" + kAgentName;
}

bool SnmpAgentRunning(Machine &machine)
{
    return machine.System().Find(kAgentName, false) != nullptr;
}

bool StartSnmpAgent(Machine &machine)
{
    const PathInfo info = machine.Resolve(SnmpAgentPath(machine).c_str());
    if (!info.Exists() || info.directory)
        return false;
    if (machine.System().Start({kAgentName, info.full, false})) {
        LogEvent(machine, "program", "SNMP agent started (" + info.full + ")");
    }
    return true;
}

bool CloseSnmpAgent(Machine &machine)
{
    if (!machine.System().Stop(kAgentName, false))
        return false;
    LogEvent(machine, "program", "SNMP agent closed");
    return true;
}

}  // namespace win32
