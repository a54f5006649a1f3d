#include "tests/setup-scenarios/scenario_steps.h"

#include "platform/win32/machine/system_state.h"

namespace jex::test {

std::string KindName(const testing::TestParamInfo<const char *> &info)
{
    return info.param;
}

medium::Manifest OneDiskMedium()
{
    medium::Manifest m = medium::ExampleManifest();
    m.diskCapacity = 0;
    return m;
}

std::string InteractiveInstall(const Kind &k, const std::string &dir, const std::string &restart,
                               bool driverNote)
{
    std::string script = "whenever box title \"Change Disks\"\n"
                         "    insert disk\n"
                         "    answer ok\n";
    if (driverNote)
        script += "box \"The JEXI20 driver is not installed\"\n"
                  "    answer ok\n";
    script += "dialog 100\n"
              "    press 1003\n"
              "dialog 101\n"
              "    expect 1001 \"" +
              k.defaultDir + "\"\n";
    if (dir != k.defaultDir)
        script += "    type 1001 \"" + dir + "\"\n";
    return script +
           "    press 1003\n"
           "box \"The path " +
           dir +
           " does not exist.\"\n"
           "    answer ok\n"
           "dialog 106\n"
           "    press 1003\n"
           "dialog 103\n"
           "    expect 1008 \"" +
           dir +
           "\"\n"
           "    press 1003\n"
           "box \"Installation successful!\"\n"
           "    answer ok\n"
           "box \"Windows " +
           k.word +
           " needs to be restarted\"\n"
           "    answer " +
           restart +
           "\n"
           "end\n";
}

medium::Manifest AutorunMedium()
{
    medium::Manifest m = medium::ExampleManifest();
    m.autorun = {{"Pathname", kAutoDir}, {"Zoruvo", "YES"}, {"Driver", "YES"}, {"Jexelog", "YES"}};
    return m;
}

std::string AutorunAnswers(const Kind &k, const std::string &restart)
{
    return "whenever box title \"Change Disks\"\n"
           "    insert disk\n"
           "    answer ok\n"
           "box \"Windows " +
           k.word +
           " needs to be restarted\"\n"
           "    answer " +
           restart +
           "\n"
           "end\n";
}

std::string StartManagementProgram(ScenarioRig &rig, const std::string &dir)
{
    const std::string program = dir + "\\ZORUVO.EXE";
    rig.Change([&program](win32::Machine &machine) {
        EXPECT_TRUE(machine.System().Start({"ZORUVO.EXE", program, false}));
    });
    return program;
}

void VersionFilesGoneButTheProgram(Expected &e, const medium::Manifest &m, const Kind &k, const std::string &dir)
{
    for (const std::string &name : ScriptFiles(m, k)) {
        if (name != "ZORUVO.EXE")
            e.Gone(dir + "\\" + name);
    }
}

}  // namespace jex::test
