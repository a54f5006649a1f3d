// The program group: the exact command strings Program Manager receives,
// App Paths, the version text, a missing Program Manager, and the group
// description read back with bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/automation/session.h"
#include "platform/win32/machine/event_log.h"
#include "platform/win32/machine/system_state.h"
#include "platform/win32/user32/desktop.h"
#include "setup/system/group_description.h"
#include "setup/system/program_group.h"
#include "tests/setup-system/installed_version.h"
#include "tests/setup-system/system_test_support.h"

namespace {

using jex::test::DdeClient;
using jex::test::ReadRegValue;
using jex::test::SetupMachine;
using win32::automation::Session;
using win32::automation::Shown;

constexpr const char *kAppPaths =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zoruvo.exe";

// The command strings Program Manager was given, in order.
std::vector<std::string> ProgmanCommands(SetupMachine &m)
{
    std::vector<std::string> commands;
    for (const std::string &line : win32::ReadEventLog(m.machine().Folder())) {
        const std::size_t at = line.find(" progman  ");
        if (at != std::string::npos)
            commands.push_back(line.substr(at + 10));
    }
    return commands;
}

void StopProgramManager(SetupMachine &m)
{
    m.machine().Settings().extra.insert_or_assign("progman", toml::table{{"runs", false}});
    std::string error;
    ASSERT_TRUE(m.machine().System().Load(error)) << error;
}

// A first install: the group has no item to replace yet, which Program
// Manager answers as a failure that setup ignores.
const std::string kNone = " (failed)";

TEST(CreateProgramGroup, SendsTheCommandsOfTheOptions)
{
    struct Case {
        const char *os;
        bool comm, readMe;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {"nt4",
         true,
         true,
         {"[CreateGroup(JEX Vandrel)]", "[ShowGroup(JEX Vandrel, 2)]",
          "[ShowGroup(JEX Vandrel, 1)]", "[AddItem(\"C:\\Zoruvo\\ZORUVO.EXE\",JEX Vandrel v2.31)]",
          "[ReplaceItem(\"UnInstall\")]" + kNone,
          "[AddItem(\"C:\\WINNT\\JEXUNINS.EXE\" "
          "-uninstall,UnInstall,\"C:\\WINNT\\JEXUNINS.EXE\",1)]",
          "[ReplaceItem(\"ReadMe\")]" + kNone,
          "[AddItem(\"C:\\WINNT\\NOTEPAD.EXE "
          "C:\\Zoruvo\\readme.txt\",ReadMe,\"C:\\WINNT\\NOTEPAD.EXE\")]",
          "[AddItem(\"C:\\Zoruvo\\JEXSCOM.EXE\",JEX Communications Server)]"}},
        {"win95",
         true,
         false,
         {"[CreateGroup(JEX Vandrel)]", "[ShowGroup(JEX Vandrel, 2)]",
          "[ShowGroup(JEX Vandrel, 1)]",
          "[AddItem(\"C:\\Program Files\\Zoruvo\\ZORUVO.EXE\",JEX Vandrel v2.31)]",
          "[ReplaceItem(\"UnInstall\")]" + kNone,
          "[AddItem(\"C:\\WINDOWS\\JEXUNINS.EXE\" "
          "-uninstall,UnInstall,\"C:\\WINDOWS\\JEXUNINS.EXE\",1)]",
          "[AddItem(\"C:\\Program Files\\Zoruvo\\Password.exe\",Password,\"C:\\Program "
          "Files\\Zoruvo\\Password.exe\",1)]",
          "[ReplaceItem(\"ReadMe\")]" + kNone,
          "[AddItem(\"C:\\Program Files\\Zoruvo\\JEXSCOM.EXE\",JEX Communications Server)]"}},
        {"win98",
         false,
         false,
         {"[CreateGroup(JEX Vandrel)]", "[ShowGroup(JEX Vandrel, 2)]",
          "[ShowGroup(JEX Vandrel, 1)]",
          "[AddItem(\"C:\\Program Files\\Zoruvo\\ZORUVO.EXE\",JEX Vandrel v2.31)]",
          "[ReplaceItem(\"UnInstall\")]" + kNone,
          "[AddItem(\"C:\\WINDOWS\\JEXUNINS.EXE\" "
          "-uninstall,UnInstall,\"C:\\WINDOWS\\JEXUNINS.EXE\",1)]",
          "[ReplaceItem(\"ReadMe\")]" + kNone}},
    };
    for (const Case &c : cases) {
        SetupMachine m(c.os);
        DdeClient dde;
        const std::string dir = gSetup.installDir;
        m.MakeDir(dir);
        m.Put(dir + "\\ZORUVO.EXE", jex::test::SignedFile(2, '3', '1'));
        if (c.readMe)
            m.Put(dir + "\\README.TXT", "read me");
        gSetup.installCommServer = c.comm;
        std::strcpy(gSetup.versionText, "2.0");  // the script's; the program's signature wins
        EXPECT_EQ(CreateProgramGroup(gSetup.ddeInstance), 1) << c.os;
        EXPECT_EQ(ProgmanCommands(m), c.commands) << c.os;
        EXPECT_STREQ(gSetup.versionText, "2.31") << c.os;
        EXPECT_EQ(ReadRegValue(kAppPaths, "Path").bytes, dir + '\0') << c.os;
        EXPECT_EQ(ReadRegValue(kAppPaths, "").bytes, dir + "\\zoruvo.exe" + '\0') << c.os;
        EXPECT_EQ(ReadRegValue(kAppPaths, "").type, static_cast<DWORD>(REG_SZ)) << c.os;
    }
}

// A program without a version signature record keeps the script's version.
TEST(CreateProgramGroup, UnsignedProgramKeepsTheScriptVersion)
{
    SetupMachine m("nt4");
    DdeClient dde;
    m.MakeDir("C:\\Zoruvo");
    m.Put("C:\\Zoruvo\\ZORUVO.EXE", "no record");
    std::strcpy(gSetup.versionText, "2.40");
    EXPECT_EQ(CreateProgramGroup(gSetup.ddeInstance), 1);
    EXPECT_STREQ(gSetup.versionText, "2.40");
    EXPECT_EQ(ProgmanCommands(m).at(3), "[AddItem(\"C:\\Zoruvo\\ZORUVO.EXE\",JEX Vandrel v2.40)]");
}

TEST(CreateProgramGroup, ProgramManagerNotRunning)
{
    SetupMachine m("nt4");
    DdeClient dde;
    StopProgramManager(m);
    win32::Desktop desktop;
    Session session(desktop);
    int result = -1;
    jex::test::StartWork(
        session, [] { return CreateProgramGroup(gSetup.ddeInstance); }, &result);
    std::string error;
    jex::test::ExpectBox(session, "Unable to add group to Program Manager", "Error",
                         MB_ICONINFORMATION);
    ASSERT_TRUE(session.Answer(IDOK, error)) << error;
    jex::test::EndWork(session);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadRegValue(kAppPaths, "Path").bytes, std::string("C:\\Zoruvo") + '\0')
        << "written before";
}

// Without Program Manager the uninstall's group step sends nothing and ends.
TEST(RemoveVersionFromGroup, NoConversationGoesOn)
{
    SetupMachine m("nt4");
    DdeClient dde;
    StopProgramManager(m);
    RemoveVersionFromGroup("C:\\Zoruvo", 1);
    EXPECT_TRUE(ProgmanCommands(m).empty());
}

// A description longer than the 4096 bytes read: the items read are
// handled, the uninstall goes on, and nothing is cut into a wrong item.
TEST(RemoveVersionFromGroup, DescriptionLongerThanRead)
{
    SetupMachine m("nt4");
    DdeClient dde;
    ASSERT_NE(SendProgmanCommand(gSetup.ddeInstance, "[CreateGroup(JEX Vandrel)]"), nullptr);
    SendProgmanCommand(gSetup.ddeInstance, "[AddItem(C:\\Gone\\ZORUVO.EXE,Gone item)]");
    const std::string filler(90, 'x');
    for (int i = 0; i < 60; ++i) {
        const std::string command = "[AddItem(C:\\Keep\\P" + std::to_string(i) + ".EXE,Item " +
                                    std::to_string(i) + filler + ")]";
        ASSERT_NE(SendProgmanCommand(gSetup.ddeInstance, command.c_str()), nullptr) << i;
    }
    RemoveVersionFromGroup("C:\\Gone", 1);
    const std::vector<std::string> items = jex::test::GroupItems(m);
    EXPECT_EQ(items.size(), 60u);
    for (const std::string &item : items) {
        EXPECT_EQ(item.find("Gone"), std::string::npos) << item;
        EXPECT_NE(item.find(filler + "|C:\\Keep\\P"), std::string::npos) << "whole item: " << item;
    }
}

TEST(GroupDescription, ParsedWithBounds)
{
    struct Case {
        const char *name;
        std::string text;
        int announced;
        std::vector<std::string> items;  // name|command|dir|icon|index
    };
    const std::string head = "\"JEX Vandrel\",C:\\WINNT\\JEXVANDR.GRP,";
    const std::string a = "\"A\",\"C:\\A.EXE -x\",C:\\,C:\\A.EXE,1,2,0,0,0\r\n";
    const std::string b = "\"B, b\",\"C:\\B.EXE\",D:\\B,C:\\B.ICO,3,4,7,0,0\r\n";
    const std::vector<Case> cases = {
        {"empty answer", "", 0, {}},
        {"two items",
         head + "2,1\r\n" + a + b,
         2,
         {"A|C:\\A.EXE -x|C:\\|C:\\A.EXE|0", "B, b|C:\\B.EXE|D:\\B|C:\\B.ICO|7"}},
        {"fewer than announced", head + "3,1\r\n" + a, 3, {"A|C:\\A.EXE -x|C:\\|C:\\A.EXE|0"}},
        {"more than announced", head + "1,1\r\n" + a + b, 1, {"A|C:\\A.EXE -x|C:\\|C:\\A.EXE|0"}},
        {"last line cut",
         head + "2,1\r\n" + a + "\"B\",\"C:\\B.EXE\",D:\\B,C:\\B.ICO,3,4,7",
         2,
         {"A|C:\\A.EXE -x|C:\\|C:\\A.EXE|0"}},
        {"field missing", head + "2,1\r\n\"A\",\"C:\\A.EXE\",C:\\\r\n" + b, 2, {}},
        {"unclosed quote", head + "1,1\r\n\"A,\"C:\\A.EXE,C:\\,x,1,2,0,0,0\r\n", 1, {}},
        {"no count", "\"JEX Vandrel\"\r\n" + a, 0, {}},
        {"negative count", head + "-4,1\r\n" + a, 0, {}},
        {"huge count",
         head + "99999999,1\r\n" + a,
         GROUP_ITEMS_MAX,
         {"A|C:\\A.EXE -x|C:\\|C:\\A.EXE|0"}},
        {"not a description", "garbage\r\n" + a, 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        EXPECT_EQ(AnnouncedItemCount(text.data()), c.announced) << c.name;
        std::vector<GROUP_ITEM> items(GROUP_ITEMS_MAX);
        const int count = ParseGroupDescription(text.data(), items.data(), c.announced);
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i) {
            const GROUP_ITEM &it = items[i];
            got.push_back(std::string(it.name) + "|" + it.commandLine + "|" + it.defaultDir + "|" +
                          it.iconPath + "|" + it.iconIndex);
        }
        EXPECT_EQ(got, c.items) << c.name;
    }
}

}  // namespace
