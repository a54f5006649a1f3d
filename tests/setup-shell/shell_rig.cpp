#include "tests/setup-shell/shell_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/version_signature.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/resource_script.h"
#include "platform/win32/user32/resources.h"
#include "setup/shell/page_templates.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"
#include "tools/jex/setup_runner.h"
#include "tools/medium/medium.h"

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace jex::test {

HINSTANCE SetupInstance()
{
    return reinterpret_cast<HINSTANCE>(0x400000);
}

ShellRig::ShellRig(const std::string &os) : MachineFixture(os)
{
    gDoubles = ShellDoubles{};
}

ShellRig::~ShellRig()
{
    session_.reset();
    desktop_.reset();
    win32::RemoveResources(SetupInstance());
}

win32::Desktop &ShellRig::desktop()
{
    if (!desktop_) {
        const win32::MachineSettings &s = machine().Settings();
        desktop_ = std::make_unique<win32::Desktop>(win32::DisplaySettings{
            s.screen.width, s.screen.height, jex::DisplayKindOf(s.os), false});
    }
    return *desktop_;
}

void ShellRig::InsertExampleMedium(const std::string &pathname)
{
    medium = folder() + "/medium";
    jex::medium::Manifest manifest = jex::medium::ExampleManifest();
    if (!pathname.empty()) {
        manifest.autorun = {
            {"Pathname", pathname}, {"Zoruvo", "YES"}, {"Driver", "YES"}, {"Jexelog", "YES"}};
    }
    jex::medium::MediumReport report;
    std::string error;
    ASSERT_TRUE(jex::medium::BuildMedium(manifest, medium, report, error)) << error;
    ASSERT_TRUE(machine().InsertDisk('A', medium, 1, error)) << error;
}

void ShellRig::Start(const std::string &modulePath, const std::string &commandLine)
{
    desktop();
    std::string error;
    ASSERT_TRUE(win32::AddResourceScript(SetupInstance(), PageTemplateScript(), error)) << error;
    win32::AddResource(SetupInstance(), RT_GROUP_ICON, MAKEINTRESOURCE(PROGRAM_ICON),
                       ProgramIconGroup());
    win32::AddResource(SetupInstance(), RT_ICON, MAKEINTRESOURCE(PROGRAM_ICON_IMAGE),
                       ProgramIconImage());
    machine().moduleFileName = modulePath;
    session_ = std::make_unique<win32::automation::Session>(*desktop_);
    session_->SetInsertDiskHook(
        [this](int disk, std::string &e) { return machine().InsertDisk('A', medium, disk, e); });
    session_->Start([commandLine] {
        std::string line = commandLine;
        return WinMain(SetupInstance(), nullptr, line.data(), 1);
    });
}

bool ShellRig::Answer(const std::string &script, std::string &error)
{
    win32::automation::AnswerScript parsed;
    if (!win32::automation::ParseAnswerScript(script, parsed, error))
        return false;
    parsed.folder = folder();
    return win32::automation::RunAnswerScript(*session_, parsed, error);
}

bool ShellRig::Ended(std::string &error)
{
    int code = -1;
    return session_->WaitForEnd(code, error);
}

void ShellRig::RecordVersion(const std::string &directory, const std::string &version)
{
    MakeDir(directory);
    std::string program(2000, 'x');
    VERSION_SIGNATURE record = GlobalSetupSignature;
    record.Version = 2;
    record.Revision = '3';
    record.SubRevision = '1';
    std::memcpy(&program[700], &record, sizeof record);
    Put(directory + "\\ZORUVO.EXE", program);
    const std::string history = machine().Settings().windowsDir + "\\JEXSETUP.INI";
    char count[16];
    GetPrivateProfileStringA("Main", "TimesInstalled", "0", count, sizeof count, history.c_str());
    const int n = std::atoi(count) + 1;
    const std::string key = "number" + std::to_string(n);
    WritePrivateProfileStringA("Main", "TimesInstalled", std::to_string(n).c_str(),
                               history.c_str());
    WritePrivateProfileStringA("Main", key.c_str(), directory.c_str(), history.c_str());
    if (!version.empty()) {
        WritePrivateProfileStringA(directory.c_str(), "Version", version.c_str(), history.c_str());
    }
    WritePrivateProfileStringA(directory.c_str(), "WhenInstalled", "MON 04/10/00", history.c_str());
}

}  // namespace jex::test
