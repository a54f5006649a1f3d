// The install history JEXSETUP.INI: adding, removing and verifying records.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/win32/kernel32/kernel32.h"
#include "setup/engine/install_history.h"
#include "tests/setup-engine/setup_machine.h"

namespace {

using jex::test::SetupMachine;
using jex::test::SignedFile;

std::int64_t Utc(int year, int month, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    return static_cast<std::int64_t>(timegm(&t));
}

void SetFiles(const std::vector<std::string> &targets)
{
    gSetup.fileCount = static_cast<int>(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::strcpy(gSetup.fileTable[i].targetName, targets[i].c_str());
    }
}

// Records the directories given, as installs of version 2.31 would.
void Record(const std::vector<std::string> &directories)
{
    std::strcpy(gSetup.versionText, "2.31");
    SetFiles({"ZORUVO.EXE"});
    for (const std::string &d : directories) {
        std::strcpy(gSetup.installDir, d.c_str());
        AddInstallRecord();
    }
}

TEST(InstallHistory, FirstInstallCreatesTheFile)
{
    SetupMachine m("nt4");
    m.machine().Settings().fixedTime = Utc(2000, 4, 10);
    std::strcpy(gSetup.installDir, "C:\\Zoruvo");
    std::strcpy(gSetup.versionText, "2.31");
    SetFiles({"ZORUVO.EXE", "JEXAGENT.DLL"});
    ASSERT_EQ(m.Get("C:\\WINNT\\JEXSETUP.INI"), "<missing>");
    EXPECT_EQ(AddInstallRecord(), 1);
    EXPECT_EQ(GetRecordCount(), 1);
    const std::string h = gSetup.historyPath;
    EXPECT_EQ(m.Profile(h, "Main", "TimesInstalled"), "1");
    EXPECT_EQ(m.Profile(h, "Main", "number1"), "C:\\Zoruvo");
    EXPECT_EQ(m.Profile(h, "C:\\Zoruvo", "Version"), "2.31");
    EXPECT_EQ(m.Profile(h, "C:\\Zoruvo", "Filecount"), "2");
    EXPECT_EQ(m.Profile(h, "C:\\Zoruvo", "WhenInstalled"), "MON 04/10/00");
    EXPECT_EQ(m.Profile(h, "C:\\Zoruvo", "file1"), "C:\\Zoruvo\\ZORUVO.EXE");
    EXPECT_EQ(m.Profile(h, "C:\\Zoruvo", "file2"), "C:\\Zoruvo\\JEXAGENT.DLL");
    EXPECT_EQ(m.Profile(h, "C:\\Zoruvo", "file3"), "<missing>");
}

TEST(InstallHistory, WhenInstalledByDate)
{
    struct Case {
        int year, month, day;
        const char *expected;
    };
    const Case cases[] = {
        {2000, 4, 10, "MON 04/10/00"},
        {2001, 1, 1, "MON 01/01/01"},
        {1999, 12, 31, "FRI 12/31/99"},
        {2026, 2, 28, "SAT 02/28/26"},
        {1969, 7, 20, "SUN 07/20/69"},  // before 1970
    };
    for (const Case &c : cases) {
        SetupMachine m("win98");
        m.machine().Settings().fixedTime = Utc(c.year, c.month, c.day);
        Record({"C:\\Zoruvo"});
        EXPECT_EQ(m.Profile(gSetup.historyPath, "C:\\Zoruvo", "WhenInstalled"), c.expected) << c.expected;
    }
}

TEST(InstallHistory, RemovingRecordTwoOfThreeClosesTheGap)
{
    SetupMachine m("nt4");
    Record({"C:\\ONE", "C:\\TWO", "C:\\THREE"});
    const std::string h = gSetup.historyPath;
    EXPECT_EQ(RemoveInstallRecord("c:\\two"), 1);  // case does not matter
    EXPECT_EQ(m.Profile(h, "Main", "TimesInstalled"), "2");
    EXPECT_EQ(m.Profile(h, "Main", "number1"), "C:\\ONE");
    EXPECT_EQ(m.Profile(h, "Main", "number2"), "C:\\THREE");
    EXPECT_EQ(m.Profile(h, "Main", "number3"), "<missing>");
    EXPECT_EQ(m.Profile(h, "C:\\TWO", "Version"), "<missing>");
    EXPECT_EQ(m.Profile(h, "C:\\THREE", "Version"), "2.31");
}

TEST(InstallHistory, RemovingAnUnrecordedDirectoryDeletesOnlyItsSection)
{
    SetupMachine m("nt4");
    Record({"C:\\ONE", "C:\\TWO"});
    const std::string h = gSetup.historyPath;
    WritePrivateProfileStringA("C:\\STRAY", "Version", "2.20", h.c_str());
    RemoveInstallRecord("C:\\STRAY");
    EXPECT_EQ(GetRecordCount(), 2);
    EXPECT_EQ(m.Profile(h, "Main", "number1"), "C:\\ONE");
    EXPECT_EQ(m.Profile(h, "Main", "number2"), "C:\\TWO");
    EXPECT_EQ(m.Profile(h, "C:\\STRAY", "Version"), "<missing>");
}

// A damaged record whose directory reads as the history's own section
// goes, and [Main] with the count and the other records stays.
TEST(InstallHistory, RemovingARecordThatNamesMainKeepsTheOtherRecords)
{
    SetupMachine m("nt4");
    Record({"C:\\ONE", "C:\\TWO"});
    const std::string h = gSetup.historyPath;
    WritePrivateProfileStringA("Main", "number3", "mAIN", h.c_str());
    SetRecordCount(3);
    EXPECT_EQ(RemoveInstallRecord("mAIN"), 1);
    EXPECT_EQ(GetRecordCount(), 2);
    EXPECT_EQ(m.Profile(h, "Main", "number1"), "C:\\ONE");
    EXPECT_EQ(m.Profile(h, "Main", "number2"), "C:\\TWO");
    EXPECT_EQ(m.Profile(h, "Main", "number3"), "<missing>");
    EXPECT_EQ(m.Profile(h, "C:\\TWO", "Version"), "2.31");
}

TEST(InstallHistory, ReadingRecordsAndFileEntries)
{
    SetupMachine m("win95");
    EXPECT_EQ(GetRecordCount(), 0);  // no file yet
    Record({"C:\\ONE"});
    char text[HISTORY_FILE_MAX + 1];
    EXPECT_EQ(ReadRecordDirectory(1, text), 1);
    EXPECT_STREQ(text, "C:\\ONE");
    EXPECT_EQ(ReadRecordDirectory(2, text), 0);
    EXPECT_STREQ(text, "NO ENTRY");
    EXPECT_EQ(ReadFileEntry("C:\\ONE", 1, gSetup.historyPath, text), 1);
    EXPECT_STREQ(text, "C:\\ONE\\ZORUVO.EXE");
    EXPECT_EQ(ReadFileEntry("C:\\ONE", 2, gSetup.historyPath, text), 0);
}

// Verification drops records without a signed program and brings the
// Version of the others up to date.
TEST(InstallHistory, VerificationDropsAndRewrites)
{
    SetupMachine m("nt4");
    Record({"C:\\GONE", "C:\\OLD", "C:\\SAME", "C:\\GONE2", "C:\\V32"});
    m.MakeDir("C:\\OLD");
    m.Put("C:\\OLD\\ZORUVO.EXE", SignedFile(2, '3', '1'));
    WritePrivateProfileStringA("C:\\OLD", "Version", "2.30", gSetup.historyPath);
    m.MakeDir("C:\\SAME");
    m.Put("C:\\SAME\\ZORUVO.EXE", SignedFile(2, '3', '1'));
    m.MakeDir("C:\\GONE2");
    m.Put("C:\\GONE2\\ZORUVO.EXE", "no signature here");
    m.MakeDir("C:\\V32");
    m.Put("C:\\V32\\ZORUVO32.EXE", SignedFile(2, '2', '0'));

    EXPECT_EQ(VerifyInstallRecords(), 1);
    const std::string h = gSetup.historyPath;
    EXPECT_EQ(m.Profile(h, "Main", "TimesInstalled"), "3");
    EXPECT_EQ(m.Profile(h, "Main", "number1"), "C:\\OLD");
    EXPECT_EQ(m.Profile(h, "Main", "number2"), "C:\\SAME");
    EXPECT_EQ(m.Profile(h, "Main", "number3"), "C:\\V32");
    EXPECT_EQ(m.Profile(h, "Main", "number4"), "<missing>");
    EXPECT_EQ(m.Profile(h, "C:\\GONE", "Filecount"), "<missing>");
    EXPECT_EQ(m.Profile(h, "C:\\OLD", "Version"), "2.31");
    EXPECT_EQ(m.Profile(h, "C:\\SAME", "Version"), "2.31");
    EXPECT_EQ(m.Profile(h, "C:\\V32", "Version"), "2.20");
}

// A history that cannot be written keeps its records, and the verification
// still ends.
TEST(InstallHistory, VerificationOfAReadOnlyHistoryEnds)
{
    SetupMachine m("nt4");
    Record({"C:\\GONE", "C:\\GONE2"});
    ASSERT_TRUE(SetFileAttributesA(gSetup.historyPath, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(VerifyInstallRecords(), 1);
    EXPECT_EQ(GetRecordCount(), 2);
}

// A damaged count does not make the loops over the records run on: they
// stop at the last numbered key, and a key numbered far beyond any record
// setup writes is no record.
TEST(InstallHistory, DamagedCountStopsAtTheLastRecord)
{
    SetupMachine m("nt4");
    const std::string h = gSetup.historyPath;
    m.Put(h, "[Main]\r\nTimesInstalled=999999999\r\nnumber1=C:\\GONE\r\nNUMBER3=C:\\KEPT\r\n"
             "number7x=C:\\NOT A RECORD\r\nNUMBER99999912=C:\\FAR\r\n[C:\\KEPT]\r\nVersion=2.30\r\n");
    m.MakeDir("C:\\KEPT");
    m.Put("C:\\KEPT\\ZORUVO.EXE", SignedFile(2, '3', '1'));
    ASSERT_EQ(LastRecordNumber(), 3);  // else the verification would take hours
    EXPECT_EQ(VerifyInstallRecords(), 1);
    EXPECT_EQ(m.Profile(h, "Main", "TimesInstalled"), "999999998");
    EXPECT_EQ(m.Profile(h, "Main", "number1"), "<missing>");
    EXPECT_EQ(m.Profile(h, "Main", "number2"), "C:\\KEPT");
    EXPECT_EQ(m.Profile(h, "Main", "number3"), "<missing>");
    EXPECT_EQ(m.Profile(h, "C:\\KEPT", "Version"), "2.31");
    EXPECT_EQ(m.Profile(h, "Main", "NUMBER99999912"), "C:\\FAR");
    EXPECT_EQ(LastRecordNumber(), 2);

    EXPECT_EQ(RemoveInstallRecord("C:\\KEPT"), 1);
    EXPECT_EQ(LastRecordNumber(), 0);
    EXPECT_EQ(m.Profile(h, "Main", "number2"), "<missing>");
}

}  // namespace
