#include "tests/win32-files/machine_fixture.h"

#include <filesystem>
#include <stdexcept>

namespace jex::test {

MachineFixture::MachineFixture(const std::string &os)
{
    win32::OsVersion version;
    if (!win32::OsVersionFromName(os, version)) throw std::runtime_error("unknown os " + os);
    std::string error;
    machine_ = win32::Machine::Create(dir_.path() + "/m", win32::DefaultSettings(version), error);
    if (!machine_) throw std::runtime_error(error);
    scope_ = std::make_unique<win32::MachineScope>(*machine_);
}

std::string MachineFixture::Host(const std::string &windowsPath) const
{
    win32::PathInfo info = machine_->Resolve(windowsPath.c_str());
    if (info.host.empty()) throw std::runtime_error("no host path for " + windowsPath);
    return info.host;
}

void MachineFixture::Put(const std::string &windowsPath, const std::string &bytes) const
{
    if (win32::WriteFileAtomically(Host(windowsPath), bytes) != 0) {
        throw std::runtime_error("cannot write " + windowsPath);
    }
    machine_->ForgetUsage(static_cast<char>(std::toupper(static_cast<unsigned char>(windowsPath[0]))));
}

void MachineFixture::MakeDir(const std::string &windowsPath) const
{
    std::filesystem::create_directories(Host(windowsPath));
    machine_->ForgetUsage(static_cast<char>(std::toupper(static_cast<unsigned char>(windowsPath[0]))));
}

std::string MachineFixture::Get(const std::string &windowsPath) const
{
    std::string bytes;
    win32::PathInfo info = machine_->Resolve(windowsPath.c_str());
    if (!info.Exists() || !win32::ReadHostFile(info.host, bytes)) return "<missing>";
    return bytes;
}

std::string MachineFixture::MakeMedium(int disks) const
{
    const std::string medium = dir_.path() + "/medium";
    for (int i = 1; i <= disks; ++i) {
        const std::string disk = medium + "/disk" + std::to_string(i);
        std::filesystem::create_directories(disk);
        win32::WriteFileAtomically(disk + "/DISK" + std::to_string(i) + ".TAG", "disk " + std::to_string(i));
    }
    return medium;
}

}  // namespace jex::test
