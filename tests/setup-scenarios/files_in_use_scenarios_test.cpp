// A replace while files of the machine are in use:
//
//   scenario                                          95  98  NT4 2000
//   replace with the services running, then stopped            x   x
//   unattended replace, restart                        x   x
//   replace refused: the management program runs                x   x
//
// The installed version runs (its broadcast service on NT holds
// JEXSERV.EXE) and the system's runtime libraries are loaded; the new
// release carries newer runtime libraries. Setup cannot replace files in
// use: it asks for the JEX services to be stopped, and hands the newer
// libraries to Windows for the next restart, which `jex machine restart`
// then makes.
#include <gtest/gtest.h>

#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/version/pe_writer.h"
#include "platform/win32/version/version_resource_writer.h"
#include "tests/setup-scenarios/expected_state.h"
#include "tests/setup-scenarios/scenario_rig.h"
#include "tests/setup-scenarios/scenario_steps.h"
#include "tools/jex/setup_runner.h"

namespace jex::test {
namespace {

// The one-disk medium of a later release whose runtime libraries have a
// higher file version than the example's.
medium::Manifest NewerRuntimeMedium(const medium::Manifest &base)
{
    medium::Manifest m = base;
    for (medium::MediumFile &f : m.setupFiles) {
        if (f.name != "MSVCRT.DLL" && f.name != "MSVCIRT.DLL")
            continue;
        win32::pe::PeImageSpec spec;
        const std::string text =
            "JEX scenario: a later stand-in of " + f.name + "; it does nothing.";
        spec.data.assign(text.begin(), text.end());
        win32::version::VersionInfo info;
        info.fileVersion = info.productVersion = win32::version::MakeVersion(6, 1, 9000, 0);
        info.strings = {{"FileDescription", "C runtime library (stand-in)"},
                        {"OriginalFilename", f.name}};
        spec.version = info;
        f.contents = win32::pe::BuildPeImage(spec);
    }
    return m;
}

// The loaded runtime libraries: held like the image of a running program.
void LoadRuntimeLibraries(ScenarioRig &rig, const Kind &k)
{
    rig.Change([&k](win32::Machine &m) {
        for (const char *name : {"MSVCRT.DLL", "MSVCIRT.DLL"})
            EXPECT_TRUE(m.System().Start({name, k.sys + "\\" + name, false})) << name;
    });
}

void StopService(ScenarioRig &rig, const char *name)
{
    rig.Change([name](win32::Machine &) {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        SC_HANDLE service = OpenServiceA(manager, name, SERVICE_STOP);
        ASSERT_NE(service, nullptr) << name;
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << name;
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    });
}

// From the welcome page to Continue on the confirmation page of a replace
// of the recorded version in the proposed directory.
const char kOverwriteToConfirmation[] = "dialog 100\n"
                                        "    press 1003\n"
                                        "dialog 101\n"
                                        "    press 1003\n"
                                        "box \"Do you want to overwrite it?\"\n"
                                        "    answer yes\n"
                                        "dialog 106\n"
                                        "    press 1003\n"
                                        "dialog 103\n"
                                        "    press 1003\n";

class FilesInUse : public testing::TestWithParam<const char *> {};

TEST_P(FilesInUse, ReplaceWithTheServicesRunningThenStopped)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "files-in-use");
    const medium::Manifest first = OneDiskMedium();
    rig.BuildMedium(first);
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "yes")).status,
              SETUP_EXIT_RESTART);
    rig.Restart();
    LoadRuntimeLibraries(rig, k);
    const medium::Manifest later = NewerRuntimeMedium(first);
    rig.BuildMedium(later);
    const Snapshot running = rig.Take();

    // JEXSRV runs: the replace stops at the services warning, before
    // anything changed.
    const std::string toConfirm = kOverwriteToConfirmation;
    const RunOutcome refused = rig.RunSetup(
        "services-running", toConfirm + "box \"Warning: Your system has the following services "
                                        "running: JEXSRV You must stop all JEX services before "
                                        "continuing.\"\n"
                                        "    answer cancel\n"
                                        "end\n");
    // Cancel ends setup at once: the confirmation page's "cannot replace"
    // boxes close with the program before they wait for an answer.
    EXPECT_EQ(refused.status, SETUP_EXIT_CANCELLED) << refused.out << refused.err;
    EXPECT_EQ(refused.lastLine, "setup: cancelled");
    EXPECT_EQ(Expected().Check(running, rig.Take()), "");

    // The services stopped (as `jex machine service stop` does), the
    // replace goes through and asks for the restart.
    StopService(rig, "JEXSRV");
    const Snapshot stopped = rig.Take();
    const RunOutcome replaced = rig.RunSetup("replace", toConfirm +
                                                            "box \"Installation successful!\"\n"
                                                            "    answer ok\n"
                                                            "box \"Windows " +
                                                            k.word +
                                                            " needs to be restarted\"\n"
                                                            "    answer yes\n"
                                                            "end\n");
    EXPECT_EQ(replaced.status, SETUP_EXIT_RESTART) << replaced.out << replaced.err;
    EXPECT_EQ(replaced.lastLine,
              "setup: restart requested (start the machine again with `jex machine restart`)");
    // The version is uninstalled (services kept) and installed again; the
    // newer runtime libraries wait beside the loaded ones, and Windows is
    // told to delete each loaded one and rename the new one into its place.
    Expected e;
    StagedRuntimeFiles(e, k, later);
    const std::string pendingValue = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    std::string renames;
    for (const char *name : {"MSVCRT", "MSVCIRT"}) {
        const std::string system = "\\??\\" + k.sys + "\\" + name + ".DLL";
        const std::string staged = "\\??\\" + k.sys + "\\" + name + ".JEX";
        renames += system + "\\0\\0" + staged + "\\0!" + system + "\\0";
    }
    e.Value(pendingValue, "PendingFileRenameOperations", "REG_MULTI_SZ " + renames + "\\0");
    e.Event("progman  [DeleteGroup(JEX Vandrel)]");
    GroupItems(e, k, k.defaultDir, 1, true);
    e.Event("shutdown ExitWindowsEx 0x6");
    EXPECT_EQ(e.Check(stopped, rig.Take()), "");

    // The restart: the renames, then the services; nothing of the old
    // session runs on.
    const Snapshot pending = rig.Take();
    rig.Restart();
    Expected r;
    r.Event("restart  restart");
    for (const char *name : {"MSVCRT", "MSVCIRT"}) {
        const std::string system = k.sys + "\\" + name + ".DLL";
        r.Event("restart  deleted " + system);
        r.Event("restart  renamed " + k.sys + "\\" + name + ".JEX to " + system);
        r.File(system, MediumBytes(later, std::string(name) + ".DLL"));
        r.Gone(k.sys + "\\" + name + ".JEX");
        r.Gone("running " + std::string(name) + ".DLL");
    }
    r.Gone(pendingValue + " : PendingFileRenameOperations");
    ServicesStartedAtRestart(r, k, k.defaultDir);
    EXPECT_EQ(r.Check(pending, rig.Take()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilesInUse, testing::ValuesIn(kNtKinds), KindName);

// ZORUVO.EXE runs during a replace: the uninstall half warns once, tries again, leaves
// that file and removes the rest of the version, so the replace stops with
// "cannot replace" and without claiming that nothing changed.
TEST_P(FilesInUse, ReplaceRefusedWhileTheManagementProgramRuns)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "replace-program-runs");
    const medium::Manifest m = OneDiskMedium();
    rig.BuildMedium(m);
    ASSERT_EQ(rig.RunSetup("install", InteractiveInstall(k, k.defaultDir, "no")).status,
              SETUP_EXIT_SUCCESS);
    const std::string program = StartManagementProgram(rig, k.defaultDir);
    const Snapshot before = rig.Take();
    const RunOutcome o =
        rig.RunSetup("replace", std::string(kOverwriteToConfirmation) +
                                    "box \"Warning: cannot remove file:" + program +
                                    ".\"\n"
                                    "    answer ok\n"
                                    "box \"UnInstall cannot replace JEX Vandrel in " +
                                    k.defaultDir +
                                    " because some of the Vandrel files in that directory are "
                                    "currently in use.\"\n"
                                    "    answer ok\n"
                                    "end\n");
    EXPECT_EQ(o.status, SETUP_EXIT_FAILED) << o.out << o.err;
    EXPECT_EQ(o.lastLine, "setup: failed");

    // The replace keeps the services; everything else of the version but
    // the running program is gone, its record and group too (it was the
    // only one).
    Expected e;
    VersionFilesGoneButTheProgram(e, m, k, k.defaultDir);
    e.Gone(k.defaultDir + "\\JEX_NT.INI");
    e.Gone(k.win + "\\JEXSETUP.INI");
    e.Gone("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zoruvo.exe");
    e.Gone("group JEX Vandrel");
    for (int item = 1; item <= 3; ++item)
        e.Gone("group JEX Vandrel : item " + std::to_string(item));
    e.Event("progman  [DeleteGroup(JEX Vandrel)]");
    EXPECT_EQ(e.Check(before, rig.Take()), "");
}

class FilesInUse9x : public testing::TestWithParam<const char *> {};

// 95 and 98 replace only unattended. The newer runtime libraries go to
// WININIT.INI's [Rename] section, which the restart carries out and clears.
TEST_P(FilesInUse9x, UnattendedReplace)
{
    const Kind k = KindOf(GetParam());
    ScenarioRig rig(k.name, "files-in-use");
    rig.BuildMedium(AutorunMedium());
    ASSERT_EQ(rig.RunSetup("install", AutorunAnswers(k)).status, SETUP_EXIT_SUCCESS);
    LoadRuntimeLibraries(rig, k);
    const medium::Manifest later = NewerRuntimeMedium(AutorunMedium());
    rig.BuildMedium(later);
    const Snapshot before = rig.Take();
    const RunOutcome o = rig.RunSetup("replace", AutorunAnswers(k, "yes"));
    EXPECT_EQ(o.status, SETUP_EXIT_RESTART) << o.out << o.err;
    // The version in C:\AUTO is uninstalled at the start and installed
    // again; the second NUL entry replaces the first, so [Rename] deletes
    // MSVCIRT.DLL and renames both staged copies over their libraries.
    Expected e;
    e.Set("A: disk", "3");
    StagedRuntimeFiles(e, k, later);
    DriverBackup(e, k, later);
    const std::string sys = k.sys + "\\";
    e.File(k.win + "\\WININIT.INI", "[Rename]\r\nNUL=" + sys + "MSVCIRT.DLL\r\n" + sys +
                                        "MSVCRT.DLL=" + sys + "MSVCRT.JEX\r\n" + sys +
                                        "MSVCIRT.DLL=" + sys + "MSVCIRT.JEX\r\n");
    GroupRemoved9x(e, {"JEX Vandrel v2.31", "UnInstall", "ReadMe"});
    GroupItems(e, k, kAutoDir, 1, true);
    e.Event("shutdown ExitWindowsEx 0x2");
    EXPECT_EQ(e.Check(before, rig.Take()), "");

    const Snapshot pending = rig.Take();
    rig.Restart();
    Expected r;
    r.Event("restart  restart");
    r.Event("restart  deleted " + sys + "MSVCIRT.DLL");
    for (const char *name : {"MSVCRT", "MSVCIRT"}) {
        r.Event("restart  renamed " + sys + name + ".JEX to " + sys + name + ".DLL");
        r.File(sys + name + ".DLL", MediumBytes(later, std::string(name) + ".DLL"));
        r.Gone(sys + name + ".JEX");
        r.Gone("running " + std::string(name) + ".DLL");
    }
    r.File(k.win + "\\WININIT.INI", "");
    EXPECT_EQ(r.Check(pending, rig.Take()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilesInUse9x, testing::ValuesIn(k9xKinds), KindName);

}  // namespace
}  // namespace jex::test
