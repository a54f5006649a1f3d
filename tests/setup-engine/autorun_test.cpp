// The [Autorun] section of the setup script, with the real uninstall engine
// removing a version installed in the Pathname directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "setup/engine/setup_script.h"
#include "tests/setup-engine/setup_machine.h"

namespace {

using jex::test::SetupMachine;

// A history that records C:\Z with one file, which must stay untouched
// when the section names no directory holding ZORUVO.EXE.
void RecordOtherVersion(SetupMachine &m)
{
    m.MakeDir("C:\\Z");
    m.Put("C:\\Z\\DATA.BIN", "data");
    m.Put(gSetup.historyPath, "[Main]\r\nTimesInstalled=1\r\nnumber1=C:\\Z\r\n[C:\\Z]\r\nFilecount=1\r\n"
                              "file1=C:\\Z\\DATA.BIN\r\n");
}

struct Flags {
    int autorun, program, snmp, driver, comm, broadcast;
};

struct AutorunCase {
    const char *name;
    const char *section;
    int result;
    Flags flags;
    const char *installDir;
    const char *caption;
};

TEST(Autorun, SectionSetsTheOptions)
{
    const AutorunCase cases[] = {
        {"no section", "", 0, {0, 1, 0, 1, 0, 1}, "C:\\Zoruvo", "JEX Setup"},
        {"options without Pathname", "[Autorun]\r\nZoruvo=YES\r\nDriver=NO\r\nWindowTitle=Other\r\n", 0,
         {0, 1, 0, 1, 0, 1}, "C:\\Zoruvo", "JEX Setup"},
        {"Pathname only", "[Autorun]\r\nPathname=D:\\JEX\\Vandrel\r\n", 1, {1, 0, 0, 0, 0, 0}, "D:\\JEX\\Vandrel",
         "JEX Setup"},
        {"Driver=yes", "[Autorun]\r\nPathname=C:\\Z\r\nDriver=yes\r\n", 1, {1, 0, 0, 1, 0, 0}, "C:\\Z", "JEX Setup"},
        {"every option", "[Autorun]\r\nPathname=C:\\Z\r\nZoruvo=YES\r\nJexsnmp=YES\r\nDriver=Yes\r\nJexscom=yes\r\n"
                         "Jexelog=YES\r\nWindowTitle=Vandrel Install\r\n",
         1, {1, 1, 0, 1, 1, 1}, "C:\\Z", "Vandrel Install"},
        {"other words", "[Autorun]\r\nPathname=C:\\Z\r\nZoruvo=Y\r\nDriver=YES please\r\nJexelog=1\r\n", 1,
         {1, 0, 0, 0, 0, 0}, "C:\\Z", "JEX Setup"},
        {"long title", "[Autorun]\r\nPathname=C:\\Z\r\nWindowTitle=A title of more than nineteen\r\n", 1,
         {1, 0, 0, 0, 0, 0}, "C:\\Z", "A title of more tha"},
    };
    for (const AutorunCase &c : cases) {
        SetupMachine m("nt4");
        RecordOtherVersion(m);
        const std::string history = m.Get(gSetup.historyPath);
        m.Put(gSetup.scriptPath, c.section);
        EXPECT_EQ(ReadAutorunSection(gSetup.scriptPath), c.result) << c.name;
        const Flags got = {gSetup.autorunMode,  gSetup.installProgramFiles, gSetup.installSnmpAgent,
                           gSetup.installDriver, gSetup.installCommServer,   gSetup.enableBroadcastService};
        EXPECT_EQ(std::memcmp(&got, &c.flags, sizeof got), 0)
            << c.name << ": autorun " << got.autorun << " program " << got.program << " snmp " << got.snmp
            << " driver " << got.driver << " comm " << got.comm << " broadcast " << got.broadcast;
        EXPECT_STREQ(gSetup.installDir, c.installDir) << c.name;
        EXPECT_STREQ(gSetup.caption, c.caption) << c.name;
        EXPECT_EQ(gSetup.setupMode, SETUP_MODE_FRESH) << c.name;
        EXPECT_EQ(m.Get(gSetup.historyPath), history) << c.name << ": nothing uninstalled";
        EXPECT_TRUE(m.Exists("C:\\Z\\DATA.BIN")) << c.name;
    }
}

// A version installed in the Pathname directory is removed at once.
TEST(Autorun, PathnameOverAnInstalledVersion)
{
    SetupMachine m("win95");
    m.Put(gSetup.scriptPath, "[Autorun]\r\nPathname=C:\\Program Files\\Zoruvo\r\nZoruvo=YES\r\n");
    m.MakeDir("C:\\Program Files\\Zoruvo");
    m.Put("C:\\Program Files\\Zoruvo\\zoruvo.exe", "program");
    m.Put(gSetup.historyPath, "[Main]\r\nTimesInstalled=1\r\nnumber1=C:\\Program Files\\Zoruvo\r\n"
                              "[C:\\Program Files\\Zoruvo]\r\nFilecount=1\r\n"
                              "file1=C:\\Program Files\\Zoruvo\\zoruvo.exe\r\n");
    EXPECT_EQ(ReadAutorunSection(gSetup.scriptPath), 1);
    // Removed: its file, its directory and its record.
    EXPECT_FALSE(m.Exists("C:\\Program Files\\Zoruvo\\zoruvo.exe"));
    EXPECT_FALSE(m.Exists("C:\\Program Files\\Zoruvo"));
    EXPECT_EQ(m.Profile(gSetup.historyPath, "Main", "TimesInstalled"), "0");
    EXPECT_EQ(m.Profile(gSetup.historyPath, "Main", "number1"), "<missing>");
    EXPECT_EQ(gSetup.setupMode, SETUP_MODE_REPLACE);
    EXPECT_EQ(gSetup.installProgramFiles, 1);
}

}  // namespace
