// The machine's settings file: what a person writes is read as meant, what
// the stand-in writes reads back the same, unknown tables survive, and
// mistakes are named with what to give.
#include <gtest/gtest.h>

#include "platform/win32/machine/settings.h"

namespace {

using win32::MachineSettings;

TEST(Settings, FormattedSettingsReadBackTheSame)
{
    for (const char *name : {"win32s", "nt310", "nt351", "nt4", "win2000", "win95", "win98"}) {
        SCOPED_TRACE(name);
        win32::OsVersion os;
        ASSERT_TRUE(win32::OsVersionFromName(name, os));
        MachineSettings s = win32::DefaultSettings(os);
        s.fixedTime = 955359000;  // 2000-04-10 09:30:00 UTC
        s.utcOffsetMinutes = 120;
        s.user.groups = {"Users"};
        s.drives[0].medium = "/media/it's here";
        s.drives[0].disk = 2;
        MachineSettings back;
        std::string error;
        ASSERT_TRUE(win32::ParseSettings(win32::FormatSettings(s), back, error)) << error;
        EXPECT_EQ(back.os.kind, os.kind);
        EXPECT_EQ(back.os.platformId, os.platformId);
        EXPECT_EQ(back.os.minor, os.minor);
        EXPECT_EQ(back.windowsDir, s.windowsDir);
        EXPECT_EQ(back.systemDir, s.systemDir);
        ASSERT_EQ(back.drives.size(), 2u);
        EXPECT_EQ(back.drives[0].medium, "/media/it's here");
        EXPECT_EQ(back.drives[0].disk, 2);
        EXPECT_TRUE(back.drives[0].removable);
        EXPECT_EQ(back.drives[1].folder, "drives/C");
        EXPECT_EQ(back.drives[1].totalClusters, s.drives[1].totalClusters);
        EXPECT_EQ(back.fixedTime, s.fixedTime);
        EXPECT_FALSE(back.user.IsAdministrator());
        EXPECT_EQ(back.environment, s.environment);
    }
}

TEST(Settings, NumbersOverrideTheNameAndPickTheKind)
{
    MachineSettings s;
    std::string error;
    ASSERT_TRUE(win32::ParseSettings("[windows]\nversion = \"nt4\"\nmajor = 5\n", s, error)) << error;
    EXPECT_EQ(s.os.kind, win32::OsKind::Win2000);
    ASSERT_TRUE(win32::ParseSettings("[windows]\nplatform_id = 2\nmajor = 3\nminor = 11\n", s, error)) << error;
    EXPECT_EQ(s.os.kind, win32::OsKind::Custom);
    ASSERT_TRUE(win32::ParseSettings("[windows]\nversion = \"WIN98\"\nversion_call_fails = true\n", s, error));
    EXPECT_EQ(s.os.kind, win32::OsKind::Win98);
    EXPECT_TRUE(s.versionCallFails);
}

TEST(Settings, UnknownTablesAreKeptForLaterParts)
{
    MachineSettings s;
    std::string error;
    ASSERT_TRUE(win32::ParseSettings("note = 1\n[services.SNMP]\nstate = \"running\"\n[progman]\nrunning = true\n",
                                     s, error));
    MachineSettings back;
    ASSERT_TRUE(win32::ParseSettings(win32::FormatSettings(s), back, error)) << error;
    ASSERT_NE(back.extra["services"]["SNMP"]["state"].as_string(), nullptr);
    EXPECT_EQ(back.extra["services"]["SNMP"]["state"].as_string()->get(), "running");
    EXPECT_TRUE(back.extra["progman"]["running"].value_or(false));
    EXPECT_EQ(back.extra["note"].value_or(0), 1) << "a plain key stays top-level";
}

// Tables written inline are plain keys: they stay top-level, ahead of the
// sections, whichever section the file ends with.
TEST(Settings, UnknownInlineTablesReadBackAtTheTop)
{
    const char *inputs[] = {
        "h = {}\n",
        "h = { x = 1, y = { z = 'a' } }\n",
        "h = [{ x = 1 }, {}]\n",
        "h = {}\n[[drive]]\nletter = 'C'\nfolder = 'drives/C'\n",
        "[[h]]\nx = 1\n[[h]]\n[g]\nk = {}\n",
    };
    for (const char *text : inputs) {
        MachineSettings s;
        std::string error;
        ASSERT_TRUE(win32::ParseSettings(text, s, error)) << text << ": " << error;
        MachineSettings back;
        ASSERT_TRUE(win32::ParseSettings(win32::FormatSettings(s), back, error)) << text << ": " << error;
        EXPECT_EQ(back.extra, s.extra) << text;
        EXPECT_TRUE(back.environment.empty()) << text;
        EXPECT_EQ(back.drives.size(), s.drives.size()) << text;
    }
}

TEST(Settings, MistakesAreNamedWithWhatToGive)
{
    struct Case {
        const char *name;
        const char *text;
        const char *message;
    } cases[] = {
        {"unknown version", "[windows]\nversion = \"xp\"\n", "windows.version: unknown name"},
        {"version not text", "[windows]\nversion = 4\n", "windows.version: give a text"},
        {"bad letter", "[[drive]]\nletter = \"CD\"\nfolder = \"x\"\n", "drive.letter: give one letter"},
        {"fixed without folder", "[[drive]]\nletter = \"D\"\n", "drive.folder: give the folder"},
        {"drive twice", "[[drive]]\nletter = \"D\"\nfolder = \"a\"\n[[drive]]\nletter = \"d\"\nfolder = \"b\"\n",
         "drive D: given twice"},
        {"tiny screen", "[screen]\nwidth = 10\n", "screen.width: give a whole number from 320"},
        {"bad clock", "[clock]\ntime = \"monday\"\n", "clock.time: give a date"},
        {"clock past 9999", "[clock]\ntime = 199555555555555\n", "clock.time: give a time from the year 0000"},
        {"clock at the int64 end", "[clock]\nutc_offset_minutes = 60\ntime = 9223372036854775807\n",
         "clock.time: give a time from"},
        {"clock before 0000 in the zone",
         "[clock]\nutc_offset_minutes = -600\ntime = 0000-01-01T00:00:00+14:00\n", "clock.time: give a time from"},
        {"not toml", "[windows\n", "line 1"},
    };
    for (const Case &c : cases) {
        MachineSettings s;
        std::string error;
        EXPECT_FALSE(win32::ParseSettings(c.text, s, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(Settings, LocalClockTimeIsTakenInTheMachineZone)
{
    MachineSettings s;
    std::string error;
    ASSERT_TRUE(win32::ParseSettings("[clock]\nutc_offset_minutes = 60\ntime = 2000-04-10T10:30:00\n", s, error));
    EXPECT_EQ(s.fixedTime, 955359000);
}

TEST(Settings, ClockTimesAtTheEndsOfTheFileYearsReadBack)
{
    for (const char *text : {"[clock]\nutc_offset_minutes = -600\ntime = 9999-12-31T23:59:59\n",
                             "[clock]\nutc_offset_minutes = 840\ntime = 0000-01-01T00:00:00\n"}) {
        MachineSettings s, back;
        std::string error;
        ASSERT_TRUE(win32::ParseSettings(text, s, error)) << text << ": " << error;
        ASSERT_TRUE(win32::ParseSettings(win32::FormatSettings(s), back, error)) << text << ": " << error;
        EXPECT_EQ(back.fixedTime, s.fixedTime) << text;
    }
}

}  // namespace

namespace {

// Inputs the fuzzer found that once broke the write-back of the settings.
TEST(Settings, FuzzFindingsAreRefusedOrReadBack)
{
    const char *inputs[] = {
        "\nfolder = \"drives/C\"\ntotal_cnusters = 100\n[clock]\ntime = 2000-08-10T09:30:00\n",
        "\"\".\"\".\"\".\"\".\"'''''\".me =09:30:00\n",
        "[\"us'er\".d]\nheight = 600\n",
        "[n]\nz = \"\"\"a'''b\n''''c\"\"\"\n",
        "n = ['x\"\"\"y', \"'''\", \"a\\nb\\tc\"]\n",
    };
    for (const char *text : inputs) {
        MachineSettings s;
        std::string error;
        if (!win32::ParseSettings(text, s, error)) {
            EXPECT_FALSE(error.empty()) << text;
            continue;
        }
        MachineSettings back;
        EXPECT_TRUE(win32::ParseSettings(win32::FormatSettings(s), back, error)) << text << ": " << error;
        EXPECT_EQ(back.extra, s.extra) << text;
    }
}

}  // namespace
