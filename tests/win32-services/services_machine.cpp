#include "tests/win32-services/services_machine.h"

#include <filesystem>
#include <stdexcept>

#include "platform/win32/machine/event_log.h"

namespace jex::test {

ServicesMachine::ServicesMachine(const std::string &os, const std::string &settings)
    : folder_(dir_.path() + "/m")
{
    win32::OsVersion version;
    if (!win32::OsVersionFromName(os, version))
        throw std::runtime_error("unknown os " + os);
    std::string text = win32::FormatSettings(win32::DefaultSettings(version));
    if (settings.find("[user]") != std::string::npos) {
        // The test's [user] table replaces the default one.
        const std::size_t at = text.find("[user]");
        text.erase(at, text.find("\n\n", at) + 2 - at);
    }
    win32::MachineSettings s;
    std::string error;
    if (!win32::ParseSettings(text + "\n" + settings, s, error))
        throw std::runtime_error(error);
    machine_ = win32::Machine::Create(folder_, s, error);
    if (!machine_)
        throw std::runtime_error(error);
    scope_ = std::make_unique<win32::MachineScope>(*machine_);
}

void ServicesMachine::Reopen()
{
    scope_.reset();
    machine_.reset();
    std::string error;
    machine_ = win32::Machine::Open(folder_, error);
    if (!machine_)
        throw std::runtime_error(error);
    scope_ = std::make_unique<win32::MachineScope>(*machine_);
}

void ServicesMachine::Put(const std::string &windowsPath, const std::string &bytes) const
{
    win32::PathInfo info = machine_->Resolve(windowsPath.c_str());
    if (info.host.empty() || win32::WriteFileAtomically(info.host, bytes) != 0) {
        throw std::runtime_error("cannot write " + windowsPath);
    }
    machine_->ForgetUsage(info.drive);
}

bool ServicesMachine::Exists(const std::string &windowsPath) const
{
    return machine_->Resolve(windowsPath.c_str()).Exists();
}

std::string ServicesMachine::Log() const
{
    std::string out;
    for (const std::string &line : win32::ReadEventLog(folder_))
        out += line.substr(20) + "\n";
    return out;
}

}  // namespace jex::test
