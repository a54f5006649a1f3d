// The directory page's rules for a typed path: its characters, its
// completion below the setup program's directory and the drive's free space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "setup/shell/pages.h"
#include "setup/shell/setup_state.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

TEST(IsValidPathName, CharacterRules)
{
    struct Case {
        const char *path;
        bool valid;
    };
    for (const Case &c : {Case{"C:\\My Files\\Mgr", true},
                          Case{"C:\\Mgr.1.2", false},
                          Case{"C:\\Mgr.1\\Sub.2", true},
                          Case{"D:/Mgr", false},
                          Case{"CC:\\Mgr", false},
                          Case{"..\\Mgr", true},
                          Case{"", true},
                          Case{"C:\\A:B", false},
                          Case{"Mgr", true},
                          Case{"C:\\a.b\\..", false},
                          Case{"C:\\x\"y", false},
                          Case{"C:\\x;y", false},
                          Case{"C:\\x,y", false},
                          Case{"C:\\x?y", false},
                          Case{"C:\\x|y", false},
                          Case{"C:\\x^y", false},
                          Case{"C:\\x&y", false},
                          Case{"C:\\x*y", false},
                          Case{"C:\\x=y", false},
                          Case{"C:\\x<y", false},
                          Case{"C:\\x>y", false},
                          Case{"C:\\-_~!@#$%()[]{}'`+", true}}) {
        EXPECT_EQ(IsValidPathName(c.path), c.valid) << c.path;
    }
}

TEST(CompleteInstallDir, RelativeEntriesGoBelowTheSetupDirectory)
{
    struct Case {
        const char *typed;
        const char *source;
        const char *result;  // null: does not fit
    };
    const std::string longName(120, 'x');
    for (const Case &c :
         {Case{"Mgr", "A:", "A:\\Mgr"}, Case{"\\Mgr", "A:", "A:\\Mgr"},
          Case{"..\\Mgr", "C:\\MEDIUM", "C:\\MEDIUM\\..\\Mgr"}, Case{"D:\\Mgr", "A:", "D:\\Mgr"},
          Case{"D:", "A:", "D:"}, Case{longName.c_str(), "C:\\MEDIUM", nullptr}}) {
        char dir[DIR_TEXT_MAX + 1];
        std::strcpy(dir, c.typed);
        const int fitted = CompleteInstallDir(dir, c.source);
        if (c.result == nullptr) {
            EXPECT_EQ(fitted, 0) << c.typed;
            EXPECT_STREQ(dir, c.typed) << c.typed << ": left as typed";
        } else {
            EXPECT_EQ(fitted, 1) << c.typed;
            EXPECT_STREQ(dir, c.result) << c.typed;
        }
    }
}

// Every file's path in the directory must be one LZ32 opens (127
// characters): an 8.3 name at least, or the script's longest target.
TEST(InstallDirHoldsItsFiles, EveryFilePathFitsLz32)
{
    ResetSetupState(&gSetup);
    const std::string fits = "C:\\" + std::string(111, 'x');  // 114 + 1 + 12 = 127
    EXPECT_TRUE(InstallDirHoldsItsFiles(fits.c_str()));
    EXPECT_FALSE(InstallDirHoldsItsFiles((fits + "y").c_str()));
    gSetup.fileCount = 2;
    std::strcpy(gSetup.fileTable[0].targetName, "A.TXT");
    std::strcpy(gSetup.fileTable[1].targetName, "longer target.name");  // 18 characters
    EXPECT_FALSE(InstallDirHoldsItsFiles(fits.c_str()));
    EXPECT_TRUE(InstallDirHoldsItsFiles(fits.substr(0, 108).c_str()));
    EXPECT_FALSE(InstallDirHoldsItsFiles(fits.substr(0, 109).c_str()));
    ResetSetupState(&gSetup);
}

TEST(AvailableBytes, LargeDrivesAndMissingDrives)
{
    jex::test::MachineFixture m("nt4");
    win32::DriveSettings *c = m.machine().Settings().FindDrive('C');
    ASSERT_NE(c, nullptr);
    c->bytesPerSector = 512;
    c->sectorsPerCluster = 64;
    c->totalClusters = 400000;  // 13 GB, more than 32 bits count
    int ok = 0;
    EXPECT_GT(AvailableBytes("C:\\", &ok), 0xFFFFFFFFull);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(AvailableBytes("Q:\\", &ok), 0u);
    EXPECT_EQ(ok, 0) << "no drive Q:";
}

}  // namespace
