// The copy engine: the progress bar layout, the listed files from the
// distribution disks with their prompts, the uninstaller copy, a full
// target drive, and the steps that run without the program files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/desktop.h"
#include "setup/engine/copy_engine.h"
#include "setup/engine/install_history.h"
#include "setup/engine/progress_layout.h"
#include "setup/engine/setup_script.h"
#include "setup/system/driver_install.h"
#include "tests/setup-engine/setup_machine.h"
#include "tests/support/sample_bytes.h"
#include "tools/medium/medium.h"

namespace {

using jex::test::SetupMachine;
using win32::automation::Session;
using win32::automation::Shown;

TEST(ProgressLayout, WidthsFillTheBarExactly)
{
    struct Case {
        const char *name;
        unsigned width;
        std::vector<int> sizes;
        std::vector<unsigned> expected;
    };
    const std::vector<Case> cases = {
        {"three equal files", 250, {300, 300, 300}, {84, 83, 83}},
        {"narrow files grow first", 250, {900, 50, 50}, {180, 35, 35}},
        {"no excess with 100 bytes per percent", 250, {5000, 4900, 100}, {100, 98, 52}},
        {"excess taken from the widest", 250, {99, 100}, {198, 52}},
        {"sizes below 100 bytes", 250, {10, 20, 30}, {84, 83, 83}},
        {"all sizes 0", 100, {0, 0, 0}, {34, 33, 33}},
        {"excess beyond the widest entry", 200, std::vector<int>(64, 3), {}},
        {"bar narrower than 100 pixels", 50, {100, 200}, {25, 25}},
        {"one file", 250, {12345}, {250}},
    };
    for (const Case &c : cases) {
        std::vector<FILE_ENTRY> entries(c.sizes.size());
        DWORD total = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            entries[i].fileSize = c.sizes[i];
            total += static_cast<DWORD>(c.sizes[i]);
        }
        std::vector<unsigned> widths(entries.size(), 0xDEADBEEF);
        LayOutProgressBar(c.width, total, entries.data(), static_cast<int>(entries.size()), widths.data());
        unsigned sum = 0;
        for (unsigned w : widths) sum += w;
        EXPECT_EQ(sum, c.width) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(widths, c.expected) << c.name;
        }
    }
    unsigned untouched = 7;
    LayOutProgressBar(250, 0, nullptr, 0, &untouched);  // no entries: nothing to lay out
    EXPECT_EQ(untouched, 7u);
}

TEST(CreateDirectoryChain, MakesEveryMissingDirectory)
{
    SetupMachine m("nt4");
    EXPECT_EQ(CreateDirectoryChain("C:\\One\\Two\\Three"), 0);
    EXPECT_TRUE(m.Exists("C:\\One\\Two\\Three"));
    EXPECT_EQ(CreateDirectoryChain("C:\\One\\Two\\"), 0);  // exists: nothing to do
    EXPECT_EQ(CreateDirectoryChain("Q:\\Nowhere"), 1);
    m.Put("C:\\FILE", "a file");
    EXPECT_EQ(CreateDirectoryChain("C:\\FILE\\SUB"), 1);
}

// A medium of two disks: ZORUVO.EXE (compressed) and README.TXT on disk 1,
// BIG.DAT on disk 2; setup.exe on disk 1.
struct TwoDiskMedium {
    std::string folder;
    std::vector<std::uint8_t> setupExe, zoruvo, readme, big;
};

TwoDiskMedium BuildTwoDiskMedium(const SetupMachine &m)
{
    TwoDiskMedium medium;
    medium.folder = m.folder() + "/medium";
    medium.setupExe = jex::test::SampleExecutable(1500, 11);
    medium.zoruvo = jex::test::SampleExecutable(3000, 12);
    medium.readme = jex::test::SampleText(2000, 13);
    medium.big = jex::test::SampleNoise(6000, 14);
    jex::medium::Manifest manifest;
    manifest.version = "2.31";
    manifest.diskCapacity = 10 * 1024;
    jex::medium::MediumFile setup;
    setup.name = "setup.exe";
    setup.contents = medium.setupExe;
    manifest.setupFiles.push_back(setup);
    const std::pair<const char *, const std::vector<std::uint8_t> *> files[] = {
        {"ZORUVO.EXE", &medium.zoruvo}, {"README.TXT", &medium.readme}, {"BIG.DAT", &medium.big}};
    for (const auto &[name, bytes] : files) {
        jex::medium::MediumFile f;
        f.name = name;
        f.contents = *bytes;
        f.compress = std::strcmp(name, "ZORUVO.EXE") == 0;
        manifest.files.push_back(f);
    }
    jex::medium::MediumReport report;
    std::string error;
    if (!jex::medium::BuildMedium(manifest, medium.folder, report, error)) ADD_FAILURE() << error;
    for (const jex::medium::PlacedFile &f : report.files) {
        if (f.target == "BIG.DAT") {
            EXPECT_EQ(f.disk, 2) << "the fixture needs BIG.DAT on disk 2";
        }
        if (f.target == "README.TXT") {
            EXPECT_EQ(f.disk, 1) << "the fixture needs README.TXT on disk 1";
        }
    }
    return medium;
}

// The setup program runs from drive A: with disk 1 of `medium` inserted and
// has read its script.
void StartFromDriveA(SetupMachine &m, const TwoDiskMedium &medium)
{
    std::string error;
    ASSERT_TRUE(m.machine().InsertDisk('A', medium.folder, 1, error)) << error;
    std::strcpy(gSetup.sourceDir, "A:");
    ASSERT_EQ(ReadSetupScript(), 1);
    ASSERT_EQ(gSetup.fileCount, 3);
}

std::string Text(const std::vector<std::uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The copy page: a popup at the screen's origin with the status text 1013
// and a progress bar whose inner part is 250 pixels wide, from x 21 to 270.
// Its class erases nothing, so what the engine paints stays on the screen
// while message boxes come and go.
HWND MakeCopyPage()
{
    WNDCLASSA pageClass{};
    pageClass.lpfnWndProc = DefWindowProcA;
    pageClass.lpszClassName = "TestCopyPage";
    RegisterClassA(&pageClass);
    HWND page = CreateWindowExA(0, "TestCopyPage", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr,
                                nullptr, nullptr);
    CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 380, 20, page,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(COPY_STATUS_CONTROL)), nullptr, nullptr);
    UpdateWindow(page);  // painted before copying starts, as the copy page is
    const int frame[4] = {20, 150, 272, 170};
    std::memcpy(gSetup.progressRect, frame, sizeof frame);
    return page;
}

// Runs CopyInstallation on a copy page and parks with a box "copied" after
// it, so that the test can look at the page; returns through `result`.
void StartCopy(Session &session, int *result, HWND *page)
{
    session.Start([result, page] {
        *page = MakeCopyPage();
        *result = CopyInstallation(*page);
        MessageBoxA(nullptr, "copied", "test", MB_OK);
        return *result;
    });
}

// Answers the box "copied" of StartCopy and lets the program end.
void EndCopy(Session &session)
{
    std::string error;
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    int exitCode = 0;
    ASSERT_TRUE(session.WaitForEnd(exitCode, error)) << error;
}

COLORREF FillColour()
{
    return GetSysColor(gSetup.pageColorIndex) ^ 0xFFFF;
}

TEST(CopyInstallation, CopiesFromTwoDisksAskingForTheSecond)
{
    SetupMachine m("nt4");
    const TwoDiskMedium medium = BuildTwoDiskMedium(m);
    StartFromDriveA(m, medium);
    gSetup.installDriver = 0;
    m.MakeDir("C:\\Zoruvo");
    m.Put("C:\\Zoruvo\\SETUP.JEX", "left from an earlier install");
    m.Put("C:\\Zoruvo\\jexcom.exe", "brought by an older list");

    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    HWND page = nullptr;
    StartCopy(session, &result, &page);
    std::string error;
    // OK without changing the disk asks again; the file proves the disk.
    for (int ask = 0; ask < 2; ++ask) {
        ASSERT_TRUE(session.WaitForMessageBox("Please insert JEX Vandrel Disk #2", error)) << error;
        Shown shown;
        ASSERT_TRUE(session.Current(shown, error)) << error;
        EXPECT_EQ(shown.title, "Change Disks");
        EXPECT_EQ(shown.text, "Please insert JEX Vandrel Disk #2");
        EXPECT_EQ(shown.boxType, MB_OKCANCEL | MB_ICONWARNING);
        EXPECT_FALSE(IsWindowEnabled(page)) << "the copy page owns the prompt";
        if (ask == 1) {
            ASSERT_TRUE(m.machine().InsertDisk('A', medium.folder, 2, error)) << error;
        }
        ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    }
    ASSERT_TRUE(session.WaitForMessageBox("copied", error)) << error;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(desktop.beeps(), (std::vector<unsigned>{0xFFFF, 0xFFFF}));

    EXPECT_EQ(m.Get("C:\\Zoruvo\\ZORUVO.EXE"), Text(medium.zoruvo));
    EXPECT_EQ(m.Get("C:\\Zoruvo\\README.TXT"), Text(medium.readme));
    EXPECT_EQ(m.Get("C:\\Zoruvo\\BIG.DAT"), Text(medium.big));
    EXPECT_EQ(m.Get("C:\\WINNT\\jexunins.exe"), Text(medium.setupExe));
    EXPECT_FALSE(m.Exists("C:\\Zoruvo\\SETUP.JEX"));
    EXPECT_FALSE(m.Exists("C:\\Zoruvo\\jexcom.exe"));
    char text[256] = "";
    GetDlgItemTextA(page, COPY_STATUS_CONTROL, text, sizeof text);
    EXPECT_STREQ(text, "C:\\Zoruvo\\BIG.DAT");

    // The whole inner bar is filled, the frame columns and rows are not.
    const auto &screen = desktop.screen();
    const COLORREF fill = FillColour();
    for (int x = 21; x < 271; ++x) ASSERT_EQ(screen.Pixel(x, 160), fill) << "x " << x;
    EXPECT_EQ(screen.Pixel(152, 152), fill);
    EXPECT_EQ(screen.Pixel(152, 167), fill);
    EXPECT_NE(screen.Pixel(20, 160), fill);
    EXPECT_NE(screen.Pixel(271, 160), fill);
    EXPECT_NE(screen.Pixel(152, 151), fill);
    EXPECT_NE(screen.Pixel(152, 168), fill);
    EndCopy(session);
}

TEST(CopyInstallation, CancelAtTheDiskPromptFails)
{
    SetupMachine m("win95");
    const TwoDiskMedium medium = BuildTwoDiskMedium(m);
    StartFromDriveA(m, medium);
    gSetup.installDriver = 0;
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    HWND page = nullptr;
    StartCopy(session, &result, &page);
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("Please insert JEX Vandrel Disk #2", error)) << error;
    ASSERT_TRUE(session.Answer(IDCANCEL, error)) << error;
    // No message of its own: straight to the end of the copy.
    ASSERT_TRUE(session.WaitForMessageBox("copied", error)) << error;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m.Get("C:\\Program Files\\Zoruvo\\README.TXT"), Text(medium.readme));
    EXPECT_FALSE(m.Exists("C:\\Program Files\\Zoruvo\\BIG.DAT"));
    // The first two files' part of the bar is filled, the rest is not.
    const auto &screen = desktop.screen();
    EXPECT_EQ(screen.Pixel(21, 160), FillColour());
    EXPECT_NE(screen.Pixel(269, 160), FillColour());
    EndCopy(session);
}

// A full drive while expanding: "Out of disk space", failure, and the
// history and the registry as they were.
TEST(CopyInstallation, OutOfDiskSpace)
{
    struct Case {
        const char *name;
        const char *windowsDir;  // where the uninstaller copy goes
        bool listedFileCopied;   // ZORUVO.EXE made it before the drive filled
    };
    const Case cases[] = {
        {"uninstaller copy", "D:\\WIN", false},
        {"listed file", "C:\\WINNT", true},
    };
    for (const Case &c : cases) {
        SetupMachine m("nt4");
        const TwoDiskMedium medium = BuildTwoDiskMedium(m);
        StartFromDriveA(m, medium);
        m.AddSmallDrive(8);  // 4 KB: ZORUVO.EXE fits, README.TXT after it does not
        m.MakeDir("D:\\WIN");
        std::strcpy(gSetup.windowsDir, c.windowsDir);
        std::strcpy(gSetup.installDir, "D:\\Zoruvo");
        m.Put(gSetup.historyPath, "[Main]\r\nTimesInstalled=0\r\n");
        const std::string history = m.Get(gSetup.historyPath);
        std::string registryBefore;
        win32::ReadHostFile(m.folder() + "/m/registry.reg", registryBefore);
        if (std::string(c.windowsDir) == "D:\\WIN") m.Put("D:\\WIN\\FILLER", std::string(4096, 'f'));

        win32::Desktop desktop;
        Session session(desktop);
        int result = -1;
        HWND page = nullptr;
        StartCopy(session, &result, &page);
        std::string error;
        ASSERT_TRUE(session.WaitForMessageBox("Out of disk space", error)) << c.name << ": " << error;
        Shown shown;
        ASSERT_TRUE(session.Current(shown, error)) << error;
        EXPECT_EQ(shown.title, "ERROR") << c.name;
        EXPECT_EQ(shown.boxType, MB_OK) << c.name;
        ASSERT_TRUE(session.Answer(IDOK, error)) << error;
        ASSERT_TRUE(session.WaitForMessageBox("copied", error)) << c.name << ": " << error;
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(m.Exists("D:\\Zoruvo\\ZORUVO.EXE"), c.listedFileCopied) << c.name;
        EXPECT_FALSE(m.Exists("D:\\Zoruvo\\BIG.DAT")) << c.name;
        EXPECT_EQ(m.Get(gSetup.historyPath), history) << c.name;
        std::string registryAfter;
        win32::ReadHostFile(m.folder() + "/m/registry.reg", registryAfter);
        EXPECT_EQ(registryAfter, registryBefore) << c.name;
        EndCopy(session);
    }
}

// Without the program files nothing is copied, and the driver and
// notice steps still run.
TEST(CopyInstallation, WithoutProgramFiles)
{
    SetupMachine m("win98");
    const TwoDiskMedium medium = BuildTwoDiskMedium(m);
    StartFromDriveA(m, medium);
    gSetup.installProgramFiles = 0;
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    HWND page = nullptr;
    StartCopy(session, &result, &page);
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("There is no JEX driver installed on your system.", error)) << error;
    Shown shown;
    ASSERT_TRUE(session.Current(shown, error)) << error;
    EXPECT_EQ(shown.title, "JEX Setup");
    EXPECT_EQ(shown.boxType, MB_ICONWARNING);
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    ASSERT_TRUE(session.WaitForMessageBox("copied", error)) << error;
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(m.Exists("C:\\WINDOWS\\jexunins.exe"));
    EXPECT_FALSE(m.Exists("C:\\Program Files\\Zoruvo\\ZORUVO.EXE"));
    EXPECT_NE(desktop.screen().Pixel(21, 160), FillColour());
    // The driver step registered the miniport's key.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\jexi2o", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    if (key != nullptr) RegCloseKey(key);
    EndCopy(session);
}

}  // namespace

namespace {

// An unattended install with the driver option keeps the old driver as
// JEXI2O.BAK, replaces it and registers it when it was not registered.
TEST(CopyInstallation, UnattendedDriverUpdate)
{
    SetupMachine m("nt4");
    gSetup.autorunMode = 1;
    gSetup.installProgramFiles = 0;
    m.MakeDir(gSetup.installDir);
    m.Put("C:\\Zoruvo\\JEXI2O.SYS", jex::test::SignedFile(2, '0', '4'));
    m.Put("C:\\WINNT\\SYSTEM32\\DRIVERS\\jexi2o.sys", jex::test::SignedFile(2, '0', '3'));
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    HWND page = nullptr;
    testing::internal::CaptureStdout();
    StartCopy(session, &result, &page);
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("copied", error)) << error;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(m.Get("C:\\WINNT\\SYSTEM32\\DRIVERS\\JEXI2O.BAK"), jex::test::SignedFile(2, '0', '3'));
    EXPECT_EQ(m.Get("C:\\WINNT\\SYSTEM32\\DRIVERS\\jexi2o.sys"), jex::test::SignedFile(2, '0', '4'));
    EXPECT_STREQ(gSetup.installedDriverVersion, "2.04");
    EXPECT_STREQ(gSetup.newDriverVersion, "2.04");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\jexi2o", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    if (key != nullptr) RegCloseKey(key);
    EndCopy(session);
}

// On Windows 95/98 an older installed driver is named in the closing notice.
TEST(CopyInstallation, OlderDriverNoticeOn98)
{
    SetupMachine m("win98");
    gSetup.installProgramFiles = 0;
    gSetup.installDriver = 0;
    m.MakeDir(gSetup.installDir);
    m.Put(std::string(gSetup.installDir) + "\\jexi2o.mpd", jex::test::SignedFile(2, '0', '4'));
    m.Put("C:\\WINDOWS\\SYSTEM\\IOSUBSYS\\jexi2o.mpd", jex::test::SignedFile(2, '0', '1'));
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    HWND page = nullptr;
    StartCopy(session, &result, &page);
    std::string error;
    ASSERT_TRUE(session.WaitForMessageBox("The JEX driver installed on your system (v2.01) is older\nthan the "
                                          "driver included with Vandrel (v2.04).",
                                          error))
        << error;
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    ASSERT_TRUE(session.WaitForMessageBox("copied", error)) << error;
    EXPECT_EQ(result, 1);
    EndCopy(session);
}

}  // namespace

namespace {

// The sample medium installed on every Windows kind: the disks asked for in
// order, every listed file in place, the runtime libraries, the driver and
// its keys, and the history record of the install.
TEST(CopyInstallation, SampleMediumOnEveryKind)
{
    for (const char *os : {"nt4", "win2000", "win95", "win98"}) {
        SetupMachine m(os);
        const std::string medium = m.folder() + "/sample";
        jex::medium::MediumReport report;
        std::string error;
        ASSERT_TRUE(jex::medium::BuildMedium(jex::medium::ExampleManifest(), medium, report, error)) << error;
        ASSERT_GT(report.diskCount, 1) << os;
        ASSERT_TRUE(m.machine().InsertDisk('A', medium, 1, error)) << error;
        std::strcpy(gSetup.sourceDir, "A:");
        BuildScriptPath();
        ASSERT_EQ(ReadSetupScript(), 1) << os;

        win32::Desktop desktop;
        Session session(desktop);
        int result = -1;
        HWND page = nullptr;
        testing::internal::CaptureStdout();
        StartCopy(session, &result, &page);
        std::vector<int> asked;
        for (;;) {
            Shown shown;
            ASSERT_TRUE(session.Current(shown, error)) << os << ": " << error;
            ASSERT_EQ(shown.kind, Shown::Kind::MessageBox) << os << ": " << shown.Describe();
            if (shown.text == "copied") break;
            int disk = 0;
            ASSERT_EQ(std::sscanf(shown.text.c_str(), "Please insert JEX Vandrel Disk #%d", &disk), 1)
                << os << ": " << shown.Describe();
            asked.push_back(disk);
            ASSERT_TRUE(m.machine().InsertDisk('A', medium, disk, error)) << error;
            ASSERT_TRUE(session.Answer(IDOK, error)) << error;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 1) << os;
        for (int d = 2; d <= report.diskCount; ++d) {
            EXPECT_NE(std::find(asked.begin(), asked.end(), d), asked.end()) << os << ": disk " << d << " not asked";
        }
        EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end())) << os;
        EndCopy(session);

        const bool win9x = IsWin9xKind(gSetup.osKind);
        for (const jex::medium::PlacedFile &f : report.files) {
            if (!f.listed || !(win9x ? f.in95Script : f.inNtScript)) continue;
            const std::string target = std::string(gSetup.installDir) + "\\" + f.target;
            const bool removed = f.target == "JEXCOM.EXE" || f.target == "JEXSCOM.EXE";  // no comm server
            EXPECT_EQ(m.Exists(target), !removed) << os << ": " << target;
        }
        const std::string system = std::string(gSetup.windowsDir) + (win9x ? "\\SYSTEM" : "\\SYSTEM32");
        EXPECT_TRUE(m.Exists(system + "\\MSVCRT.DLL")) << os;
        EXPECT_TRUE(m.Exists(system + "\\MSVCIRT.DLL")) << os;
        EXPECT_TRUE(m.Exists(std::string(gSetup.windowsDir) + "\\jexunins.exe")) << os;
        EXPECT_EQ(IsDriverInstalled(), 1) << os;
        EXPECT_EQ(CompareDriverVersions(0), SameVersion) << os;
        EXPECT_STREQ(gSetup.installedDriverVersion, "2.04") << os;

        EXPECT_EQ(AddInstallRecord(), 1);
        EXPECT_EQ(m.Profile(gSetup.historyPath, "Main", "number1"), gSetup.installDir) << os;
        EXPECT_EQ(m.Profile(gSetup.historyPath, gSetup.installDir, "Filecount"), std::to_string(gSetup.fileCount))
            << os;
        EXPECT_EQ(VerifyInstallRecords(), 1);
        EXPECT_EQ(m.Profile(gSetup.historyPath, gSetup.installDir, "Version"), "2.31") << os;
        EXPECT_EQ(GetRecordCount(), 1) << os;
    }
}

}  // namespace

namespace {

// After the files: the communications engine settings with the server
// option, the SNMP agent with its option, and a failed SNMP registration
// failing the copy with its own warning.
TEST(CopyInstallation, SystemStepsAfterCopying)
{
    struct Case {
        const char *name;
        bool administrator;
        int expected;
    };
    for (const Case &c : {Case{"administrator", true, 1}, Case{"user without rights", false, 0}}) {
        SetupMachine m("nt4");
        gSetup.installProgramFiles = 0;
        gSetup.installDriver = 0;
        gSetup.installCommServer = 1;
        gSetup.installSnmpAgent = 1;
        m.MakeDir(gSetup.installDir);
        HKEY snmp = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SNMP", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &snmp, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(snmp);
        if (!c.administrator) {
            m.machine().Settings().user.groups = {"Everyone", "Users"};
        }
        win32::Desktop desktop;
        Session session(desktop);
        int result = -1;
        HWND page = nullptr;
        StartCopy(session, &result, &page);
        std::string error;
        if (!c.administrator) {
            // Without rights the master agent's key does not open either.
            ASSERT_TRUE(session.WaitForMessageBox("SNMP master-agent has not been", error)) << c.name << ": " << error;
            ASSERT_TRUE(session.Answer(IDOK, error)) << error;
            ASSERT_TRUE(session.WaitForMessageBox("Unable to register SNMP with the system.", error))
                << c.name << ": " << error;
            Shown shown;
            ASSERT_TRUE(session.Current(shown, error)) << error;
            EXPECT_EQ(shown.title, "JEX Setup") << c.name;
            ASSERT_TRUE(session.Answer(IDOK, error)) << error;
        }
        ASSERT_TRUE(session.WaitForMessageBox("copied", error)) << c.name << ": " << error;
        EXPECT_EQ(result, c.expected) << c.name;
        for (const char *key : {"SOFTWARE\\JEX\\Comm Engine",
                                "SOFTWARE\\JEX\\SNMP\\SCSI_SYSTEM_AGENT\\CurrentVersion"}) {
            HKEY opened = nullptr;
            EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) == ERROR_SUCCESS,
                      c.administrator)
                << c.name << ": " << key;
            if (opened != nullptr) RegCloseKey(opened);
        }
        EndCopy(session);
    }
}

}  // namespace
