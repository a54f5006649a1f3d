// Program Manager over DDE: every command and the group description it
// leaves, the install and uninstall sequences of the installer, groups kept
// in the machine, and the DDE calls' own rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/ddeml/ddeml.h"
#include "platform/win32/programs/progman.h"
#include "tests/win32-services/services_machine.h"

namespace {

using jex::test::ServicesMachine;

class Dde {
  public:
    Dde() { EXPECT_EQ(DdeInitializeA(&instance_, nullptr, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR); }
    ~Dde() { DdeUninitialize(instance_); }

    // As the installer sends a command: a conversation of its own.
    bool Execute(const std::string &command)
    {
        HSZ progman = DdeCreateStringHandleA(instance_, "PROGMAN", CP_WINANSI);
        HCONV conv = DdeConnect(instance_, progman, progman, nullptr);
        HDDEDATA result = nullptr;
        if (conv != nullptr) {
            std::vector<BYTE> bytes(command.begin(), command.end());
            bytes.push_back(0);
            result = DdeClientTransaction(bytes.data(), static_cast<DWORD>(bytes.size()), conv,
                                          nullptr, 0, XTYP_EXECUTE, 10000, nullptr);
            DdeDisconnect(conv);
        }
        DdeFreeStringHandle(instance_, progman);
        return result != nullptr;
    }

    // The answer to a request of `item`, at most 4096 bytes; "<none>" when
    // there is none.
    std::string Request(const std::string &item)
    {
        HSZ progman = DdeCreateStringHandleA(instance_, "PROGMAN", CP_WINANSI);
        HSZ hsz = DdeCreateStringHandleA(instance_, item.c_str(), CP_WINANSI);
        HCONV conv = DdeConnect(instance_, progman, progman, nullptr);
        std::string answer = "<none>";
        if (conv != nullptr) {
            HDDEDATA data =
                DdeClientTransaction(nullptr, 0, conv, hsz, CF_TEXT, XTYP_REQUEST, 5000, nullptr);
            if (data != nullptr) {
                char buffer[4096] = {};
                const DWORD n =
                    DdeGetData(data, reinterpret_cast<LPBYTE>(buffer), sizeof buffer, 0);
                answer.assign(buffer, strnlen(buffer, n));
                DdeFreeDataHandle(data);
            }
            DdeDisconnect(conv);
        }
        DdeFreeStringHandle(instance_, hsz);
        DdeFreeStringHandle(instance_, progman);
        return answer;
    }

    DWORD instance() const { return instance_; }

  private:
    DWORD instance_ = 0;
};

const char *const kHead = "\"JEX Vandrel\",C:\\WINNT\\JEXVANDR.GRP,";

TEST(Progman, EveryCommandAndTheDescription)
{
    ServicesMachine f("nt4");
    Dde dde;
    struct Case {
        const char *command;
        bool ok;
        std::string description;  // of "JEX Vandrel" afterwards
    };
    const std::string zoruvo =
        "\"JEX Vandrel v2.04\",\"C:\\Program Files\\Zoruvo\\ZORUVO.EXE\",C:\\Program Files\\Zoruvo,"
        "C:\\Program Files\\Zoruvo\\ZORUVO.EXE,16,16,0,0,0\r\n";
    const std::string unins = "\"UnInstall\",\"C:\\WINNT\\JEXUNINS.EXE "
                              "-uninstall\",C:\\WINNT,C:\\WINNT\\JEXUNINS.EXE,91,16,1,0,0\r\n";
    const std::string unins2 = "\"UnInstall\",\"C:\\WINNT\\JEXUNINS.EXE "
                               "-uninstall\",C:\\WINNT,C:\\WINNT\\JEXUNINS.EXE,16,16,1,0,0\r\n";
    const Case cases[] = {
        {"[AddItem(C:\\X.EXE)]", false, "<none>"},  // no current group yet
        {"[CreateGroup(JEX Vandrel)]", true, std::string(kHead) + "0,1\r\n"},
        {"[CreateGroup(JEX Vandrel)]", true,
         std::string(kHead) + "0,1\r\n"},  // an existing one is fine
        {"[ShowGroup(JEX Vandrel, 2)][ShowGroup(JEX Vandrel, 1)]", true,
         std::string(kHead) + "0,1\r\n"},
        {"[ShowGroup(No Such Group, 1)]", false, std::string(kHead) + "0,1\r\n"},
        {"[AddItem(\"C:\\Program Files\\Zoruvo\\ZORUVO.EXE\",JEX Vandrel v2.04)]", true,
         std::string(kHead) + "1,1\r\n" + zoruvo},
        {"[ReplaceItem(\"UnInstall\")]", false,
         std::string(kHead) + "1,1\r\n" + zoruvo},  // not there
        {"[AddItem(\"C:\\WINNT\\JEXUNINS.EXE\" "
         "-uninstall,UnInstall,\"C:\\WINNT\\JEXUNINS.EXE\",1)]",
         true, std::string(kHead) + "2,1\r\n" + zoruvo + unins},
        // Defaults: name from the program, icon the program, directory the program's.
        {"[AddItem(\"C:\\WINNT\\NOTEPAD.EXE C:\\JEX\\readme.txt\")]", true,
         std::string(kHead) + "3,1\r\n" + zoruvo + unins +
             "\"NOTEPAD\",\"C:\\WINNT\\NOTEPAD.EXE "
             "C:\\JEX\\readme.txt\",C:\\WINNT,C:\\WINNT\\NOTEPAD.EXE,166,16,0,0,0\r\n"},
        // Every argument given.
        {"[AddItem(C:\\JEX\\JEXSCOM.EXE, Comms, C:\\JEX\\ICONS.DLL, 3, 200, 100, D:\\WORK, 1234, "
         "1)]",
         true,
         std::string(kHead) + "4,1\r\n" + zoruvo + unins +
             "\"NOTEPAD\",\"C:\\WINNT\\NOTEPAD.EXE "
             "C:\\JEX\\readme.txt\",C:\\WINNT,C:\\WINNT\\NOTEPAD.EXE,166,16,0,0,0\r\n"
             "\"Comms\",\"C:\\JEX\\JEXSCOM.EXE\",D:\\WORK,C:\\JEX\\ICONS.DLL,200,100,3,1234,1\r\n"},
        {"[DeleteItem(notepad)][DeleteItem(Comms)]", true,
         std::string(kHead) + "2,1\r\n" + zoruvo + unins},
        // ReplaceItem: the next AddItem takes the place.
        {"[ReplaceItem(\"JEX Vandrel v2.04\")][AddItem(C:\\JEX\\ZORUVO.EXE,New)]", true,
         std::string(kHead) +
             "2,1\r\n\"New\",\"C:\\JEX\\ZORUVO.EXE\",C:\\JEX,C:\\JEX\\ZORUVO.EXE,16,16,0,0,0\r\n" +
             unins},
        {"[DeleteItem(New)]", true, std::string(kHead) + "1,1\r\n" + unins2.substr(0, 0) + unins},
        {"[Bogus(1)]", false, std::string(kHead) + "1,1\r\n" + unins},
        {"[DeleteItem(UnInstall)][Bogus][DeleteGroup(JEX Vandrel)]", false,
         std::string(kHead) + "0,1\r\n"},
        {"[DeleteItem(UnInstall", false, std::string(kHead) + "0,1\r\n"},
        {"[DeleteGroup(JEX Vandrel)]", true, "<none>"},
        // A failed AddItem fails its execute, though the group it follows
        // was made.
        {"[CreateGroup(JEX Vandrel)][AddItem()]", false, std::string(kHead) + "0,1\r\n"},
        {"[DeleteGroup(JEX Vandrel)]", true, "<none>"},
        {"[DeleteGroup(JEX Vandrel)]", false, "<none>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dde.Execute(c.command), c.ok) << c.command;
        EXPECT_EQ(dde.Request("JEX Vandrel"), c.description) << c.command;
    }
    EXPECT_NE(f.Log().find("progman  [Bogus(1)] (failed)"), std::string::npos) << f.Log();
}

// The group description, parsed as the uninstaller parses it: the item
// count of the first line, then per item the name, command line, default
// directory, icon path and icon index.
struct ParsedItem {
    std::string name, command, directory, icon, index;
};

std::vector<ParsedItem> ParseLikeTheUninstaller(const std::string &text)
{
    std::vector<ParsedItem> items;
    const std::size_t firstComma = text.find(',', text.find('"', 1));
    const int count = std::atoi(text.c_str() + text.find(',', firstComma + 1) + 1);
    std::size_t pos = text.find("\r\n");
    for (int i = 0; i < count; ++i) {
        pos = text.find('"', pos);
        ParsedItem it;
        std::size_t end = text.find('"', pos + 1);
        it.name = text.substr(pos + 1, end - pos - 1);
        pos = text.find('"', end + 1);
        end = text.find('"', pos + 1);
        it.command = text.substr(pos + 1, end - pos - 1);
        auto field = [&](std::string &out) {
            const std::size_t start = end + 2;
            end = text.find(',', start) - 1;
            out = text.substr(start, end + 1 - start);
        };
        field(it.directory);
        field(it.icon);
        std::string skip;
        field(skip);
        field(skip);
        field(it.index);
        items.push_back(it);
        pos = end + 1;
    }
    return items;
}

TEST(Progman, InstallTwoVersionsThenUninstallOneAsTheInstallerDoes)
{
    ServicesMachine f("nt4");
    Dde dde;
    auto install = [&](const std::string &dir, const std::string &version) {
        ASSERT_TRUE(dde.Execute("[CreateGroup(JEX Vandrel)]"));
        dde.Execute("[ShowGroup(JEX Vandrel, 2)]");
        dde.Execute("[ShowGroup(JEX Vandrel, 1)]");
        dde.Execute("[AddItem(\"" + dir + "\\ZORUVO.EXE\",JEX Vandrel v" + version + ")]");
        dde.Execute("[ReplaceItem(\"UnInstall\")]");
        dde.Execute("[AddItem(\"C:\\WINNT\\JEXUNINS.EXE\" "
                    "-uninstall,UnInstall,\"C:\\WINNT\\JEXUNINS.EXE\",1)]");
        dde.Execute("[ReplaceItem(\"ReadMe\")]");
        dde.Execute("[AddItem(\"C:\\WINNT\\NOTEPAD.EXE " + dir +
                    "\\readme.txt\",ReadMe,\"C:\\WINNT\\NOTEPAD.EXE\")]");
        dde.Execute("[AddItem(\"" + dir + "\\JEXSCOM.EXE\",JEX Communications Server)]");
    };
    install("C:\\JEX1", "2.04");
    install("C:\\JEX2", "2.10");
    std::vector<ParsedItem> items = ParseLikeTheUninstaller(dde.Request("JEX Vandrel"));
    std::vector<std::string> names;
    for (const ParsedItem &i : items)
        names.push_back(i.name + "|" + i.directory);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "JEX Vandrel v2.04|C:\\JEX1", "UnInstall|C:\\WINNT", "ReadMe|C:\\WINNT",
                         "JEX Communications Server|C:\\JEX1", "JEX Vandrel v2.10|C:\\JEX2",
                         "JEX Communications Server|C:\\JEX2"}))
        << "UnInstall and ReadMe replaced, not doubled";

    // Uninstall of C:\JEX1: empty the group, then put back in reverse order
    // what does not belong to the removed directory (ReadMe left out).
    dde.Execute("[ShowGroup(JEX Vandrel, 2)]");
    dde.Execute("[ShowGroup(JEX Vandrel, 1)]");
    for (const ParsedItem &i : items)
        EXPECT_TRUE(dde.Execute("[ReplaceItem(" + i.name + ")]")) << i.name;
    EXPECT_EQ(dde.Request("JEX Vandrel"), std::string(kHead) + "0,1\r\n");
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->directory == "C:\\JEX1" || it->name == "ReadMe")
            continue;
        EXPECT_TRUE(dde.Execute("[AddItem(" + it->command + "," + it->name + "," + it->icon + "," +
                                it->index + ")]"))
            << it->name;
    }
    items = ParseLikeTheUninstaller(dde.Request("JEX Vandrel"));
    names.clear();
    for (const ParsedItem &i : items)
        names.push_back(i.name + "|" + i.command + "|" + i.directory + "|" + i.index);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "JEX Communications Server|C:\\JEX2\\JEXSCOM.EXE|C:\\JEX2|0",
                         "JEX Vandrel v2.10|C:\\JEX2\\ZORUVO.EXE|C:\\JEX2|0",
                         "UnInstall|C:\\WINNT\\JEXUNINS.EXE -uninstall|C:\\WINNT|1",
                     }));

    // The groups stay in the machine: another process sees them.
    f.Reopen();
    Dde later;
    EXPECT_EQ(ParseLikeTheUninstaller(later.Request("JEX Vandrel")).size(), 3u);
    EXPECT_EQ(later.Request("Groups"), "JEX Vandrel\r\n");
    std::vector<win32::ProgmanGroup> groups;
    std::string error;
    ASSERT_TRUE(win32::LoadProgmanGroups(f.folder(), groups, error)) << error;
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].items[2].name, "UnInstall");
}

TEST(Progman, DdeCalls)
{
    ServicesMachine f("win95", "[progman]\nruns = false\n");
    Dde dde;
    EXPECT_FALSE(dde.Execute("[CreateGroup(JEX Vandrel)]")) << "Program Manager does not run";
    EXPECT_EQ(DdeGetLastError(dde.instance()), DMLERR_NO_CONV_ESTABLISHED);
    EXPECT_EQ(DdeGetLastError(dde.instance()), DMLERR_NO_ERROR) << "read once";

    ServicesMachine g("win95");
    Dde d2;
    const DWORD inst = d2.instance();
    HSZ progman = DdeCreateStringHandleA(inst, "progman", CP_WINANSI);
    HSZ other = DdeCreateStringHandleA(inst, "WinWord", CP_WINANSI);
    char name[8];
    EXPECT_EQ(DdeQueryStringA(inst, progman, name, sizeof name, CP_WINANSI), 7u);
    EXPECT_STREQ(name, "progman");
    EXPECT_EQ(DdeConnect(inst, other, progman, nullptr), nullptr);
    HCONV conv = DdeConnect(inst, progman, nullptr, nullptr);  // any topic
    ASSERT_NE(conv, nullptr);
    // An execute given as a data handle, and a result word.
    BYTE text[] = "[CreateGroup(Tools)][AddItem(C:\\T.EXE)]";
    HDDEDATA cmd = DdeCreateDataHandle(inst, text, sizeof text, 0, nullptr, 0, 0);
    DWORD result = 0xDEADBEEF;
    EXPECT_NE(DdeClientTransaction(reinterpret_cast<LPBYTE>(cmd), 0xFFFFFFFF, conv, nullptr, 0,
                                   XTYP_EXECUTE, 1000, &result),
              nullptr);
    EXPECT_EQ(result, DDE_FACK);
    DdeFreeDataHandle(cmd);
    HSZ tools = DdeCreateStringHandleA(inst, "tools", CP_WINANSI);
    HDDEDATA data =
        DdeClientTransaction(nullptr, 0, conv, tools, CF_TEXT, XTYP_REQUEST, 1000, nullptr);
    ASSERT_NE(data, nullptr);
    const std::string want = "\"Tools\",C:\\WINDOWS\\TOOLS.GRP,1,1\r\n\"T\",\"C:\\T.EXE\",C:\\,C:"
                             "\\T.EXE,16,16,0,0,0\r\n";
    EXPECT_EQ(DdeGetData(data, nullptr, 0, 0), want.size() + 1) << "the size, with the NUL";
    char part[6] = {};
    EXPECT_EQ(DdeGetData(data, reinterpret_cast<LPBYTE>(part), 5, 1), 5u);
    EXPECT_STREQ(part, "Tools");
    EXPECT_TRUE(DdeFreeDataHandle(data));
    EXPECT_FALSE(DdeFreeDataHandle(data));
    // Formats and transactions Program Manager does not take.
    EXPECT_EQ(DdeClientTransaction(nullptr, 0, conv, tools, 2, XTYP_REQUEST, 1000, nullptr),
              nullptr);
    EXPECT_EQ(
        DdeClientTransaction(text, sizeof text, conv, tools, CF_TEXT, XTYP_POKE, 1000, nullptr),
        nullptr);
    EXPECT_EQ(DdeGetLastError(inst), DMLERR_NOTPROCESSED);
    EXPECT_TRUE(DdeDisconnect(conv));
    EXPECT_FALSE(DdeDisconnect(conv));
    EXPECT_EQ(
        DdeClientTransaction(text, sizeof text, conv, nullptr, 0, XTYP_EXECUTE, 1000, nullptr),
        nullptr);
    DWORD used = 5;
    EXPECT_EQ(DdeInitializeA(&used, nullptr, APPCMD_CLIENTONLY, 0), DMLERR_INVALIDPARAMETER);
}

}  // namespace
