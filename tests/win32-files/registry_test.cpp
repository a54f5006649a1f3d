// The registry: exact value bytes, query sizes and errors, key deletion on
// NT and on 95/98, handle checks, rights that follow the machine's user,
// and the REGEDIT4 file it lives in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/kernel32/kernel32.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

using jex::test::MachineFixture;

HKEY Create(const char *path, REGSAM access = KEY_ALL_ACCESS)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access, nullptr, &key, &disposition),
              ERROR_SUCCESS)
        << path;
    return key;
}

TEST(Registry, ValuesKeepTheirExactBytes)
{
    MachineFixture f("nt4");
    HKEY key = Create("SOFTWARE\\JEX\\Comm Engine");
    struct Case {
        const char *name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"Location", REG_SZ, "C:\\Zoruvo"},  // without its NUL, as the engine key is written
        {"Group", REG_SZ, std::string("SCSI Class\0", 11)},
        {"DependOnGroup", REG_MULTI_SZ, std::string("SCSI miniport\0\0", 15)},
        {"Start", REG_DWORD, std::string("\x04\0\0\0", 4)},
        {"", REG_SZ, std::string("default \"quoted\" \\ back\0", 24)},
        {"Blob", REG_BINARY, std::string(200, '\xFE')},
        {"Empty", REG_BINARY, ""},
        {"Line", REG_SZ, std::string("two\r\nlines\0", 11)},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE *>(c.data.data()),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    }
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Read back through a fresh machine object, from the REGEDIT4 file.
    std::string error;
    std::unique_ptr<win32::Machine> again = win32::Machine::Open(f.machine().Folder(), error);
    ASSERT_TRUE(again) << error;
    win32::MachineScope scope(*again);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\jex\\COMM ENGINE", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const Case &c : cases) {
        BYTE buf[300];
        std::memset(buf, 0xCC, sizeof buf);
        DWORD type = 0xdeadbeef, size = sizeof buf;
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, buf, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), c.data) << c.name;
        EXPECT_EQ(buf[size], 0xCC) << c.name << ": no byte past the data";
    }
    // Sizes and errors of a query.
    BYTE small[4];
    std::memset(small, 0xCC, sizeof small);
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Location", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(small[0], 0xCC) << "the buffer is not written";
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 200u);
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Nothing", nullptr, nullptr, small, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key, "Start", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(Registry, FileFormIsRegedit4)
{
    MachineFixture f("nt4");
    HKEY key = Create("SOFTWARE\\JEX");
    const std::string noNul = "C:\\Zoruvo";
    RegSetValueExA(key, "Location", 0, REG_SZ, reinterpret_cast<const BYTE *>(noNul.data()), 9);
    RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE *>("C:\\\"Z\""), 7);
    const DWORD one = 1;
    RegSetValueExA(key, "One", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4);
    RegSetValueExA(key, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>("a\0\0"), 3);
    RegCloseKey(key);
    std::string text;
    ASSERT_TRUE(win32::ReadHostFile(f.machine().Folder() + "/registry.reg", text));
    EXPECT_EQ(text.compare(0, 10, "REGEDIT4\r\n"), 0);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\JEX]\r\n"
                        "\"Location\"=hex(1):43,3a,5c,5a,6f,72,75,76,6f\r\n"
                        "\"Path\"=\"C:\\\\\\\"Z\\\"\"\r\n"
                        "\"One\"=dword:00000001\r\n"
                        "\"Multi\"=hex(7):61,00,00\r\n"),
              std::string::npos)
        << text;
}

TEST(Registry, ReadsRegedit4WrittenByHand)
{
    win32::RegistryStore store("");
    std::string error;
    ASSERT_TRUE(store.Import("REGEDIT4\n"
                             "; written by hand\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
                             "@=\"def\" ; trailing comment\n"
                             "\"Semi\"=\"a;b\"\n"
                             "\"Long\"=hex:01,02,\\\n"
                             "  03,04\n"
                             "\"N\"=dword:0000002a\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\B]\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\B]\n",
                             error))
        << error;
    win32::RegKey *a = store.FindByName("HKLM\\software\\a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FindValue("")->data, std::string("def\0", 4));
    EXPECT_EQ(a->FindValue("semi")->data, std::string("a;b\0", 4));
    EXPECT_EQ(a->FindValue("Long")->data, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(a->FindValue("N")->data, std::string("\x2a\0\0\0", 4));
    EXPECT_EQ(store.FindByName("HKEY_LOCAL_MACHINE\\SOFTWARE\\B"), nullptr);

    struct Bad {
        const char *text;
        const char *message;
    } bad[] = {
        {"REGEDIT5\n", "line 1"},
        {"REGEDIT4\n\"v\"=\"x\"\n", "line 2: a value before any key"},
        {"REGEDIT4\n[HKEY_NOWHERE\\X]\n", "line 2: unknown root key"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=dword:123456789\n", "line 3"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v\"=hex:1,zz\n", "line 3"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\X]\n\"v=\"x\"\n", "line 3"},
    };
    for (const Bad &b : bad) {
        win32::RegistryStore s("");
        EXPECT_FALSE(s.Import(b.text, error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.text << ": " << error;
    }
}

TEST(Registry, DeleteKeyOnNtAndOn95)
{
    for (const char *os : {"nt4", "win2000", "win95", "win98"}) {
        SCOPED_TRACE(os);
        MachineFixture f(os);
        const bool nt = os[0] == 'n' || os[3] == '2';
        HKEY key = Create("SOFTWARE\\JEX\\SNMP\\SCSI_SYSTEM_AGENT\\CurrentVersion");
        RegCloseKey(key);
        HKEY jex = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\JEX", 0, KEY_ALL_ACCESS, &jex), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyA(jex, nullptr), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(RegDeleteKeyA(jex, "Missing"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegDeleteKeyA(jex, "snmp"), nt ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
        HKEY probe = nullptr;
        EXPECT_EQ(RegOpenKeyExA(jex, "SNMP\\SCSI_SYSTEM_AGENT", 0, KEY_READ, &probe),
                  nt ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        if (nt) {
            EXPECT_EQ(RegDeleteKeyA(jex, "SNMP\\SCSI_SYSTEM_AGENT\\CurrentVersion"), ERROR_SUCCESS);
            EXPECT_EQ(RegDeleteKeyA(jex, "SNMP\\SCSI_SYSTEM_AGENT"), ERROR_SUCCESS);
            // The handle of a deleted key still closes, but works no more.
            DWORD size = 0;
            EXPECT_EQ(RegQueryValueExA(probe, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
            EXPECT_EQ(RegCloseKey(probe), ERROR_SUCCESS);
            EXPECT_EQ(RegDeleteKeyA(jex, "SNMP"), ERROR_SUCCESS);
        }
        EXPECT_EQ(RegCloseKey(jex), ERROR_SUCCESS);
    }
}

TEST(Registry, HandlesAreChecked)
{
    MachineFixture f("nt4");
    HKEY key = Create("SOFTWARE\\JEX");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    const DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), "x", 0, REG_DWORD,
                             reinterpret_cast<const BYTE *>(&v), 4),
              ERROR_INVALID_HANDLE);
    HKEY out = nullptr;
    EXPECT_EQ(RegOpenKeyExA(nullptr, "SOFTWARE", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Names the registry file could not hold are refused.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\a\nb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    // Keys of one machine are not keys of another.
    key = Create("SOFTWARE\\JEX");
    MachineFixture other("nt4");
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4), ERROR_INVALID_HANDLE);
    HKEY mine = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\JEX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mine,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(mine, "line\nbreak", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(mine);
}

TEST(Registry, RightsFollowTheUser)
{
    struct Case {
        const char *os;
        bool admin;
        bool canWriteSoftware;
    } cases[] = {{"nt4", true, true}, {"nt4", false, false}, {"win2000", false, false}, {"win95", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.os) + (c.admin ? " admin" : " user"));
        MachineFixture f(c.os);
        if (!c.admin) f.machine().Settings().user.groups = {"Users", "Everyone"};
        HKEY key = nullptr;
        const LONG expected = c.canWriteSoftware ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &key), expected);
        if (key) RegCloseKey(key);
        key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\JEX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  expected);
        if (key) RegCloseKey(key);
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
        const DWORD v = 1;
        // A handle opened for reading never writes on NT, whoever holds it.
        EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4),
                  c.os[0] == 'w' && c.os[3] == '9' ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
        RegCloseKey(key);
        // The user's own hive is always writable.
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\JEX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

TEST(Registry, EnumeratesInOrderOfCreation)
{
    MachineFixture f("nt4");
    HKEY key = Create("SOFTWARE\\E");
    for (const char *name : {"Zeta", "alpha", "Mid"}) {
        HKEY sub = nullptr;
        RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        RegCloseKey(sub);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>("v"), 2);
    }
    std::vector<std::string> keys, values;
    char name[16];
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name;
        LONG e = RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        keys.push_back(std::string(name, n));
    }
    for (DWORD i = 0;; ++i) {
        DWORD n = sizeof name, type = 0;
        LONG e = RegEnumValueA(key, i, name, &n, nullptr, &type, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        values.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
    EXPECT_EQ(values, keys);
    DWORD tiny = 3;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);
}

}  // namespace

namespace {

// A save that cannot complete leaves the files as they were: the registry
// and a profile file are written to a temporary file first, here blocked by
// a folder of that name.
TEST(Registry, AFailedSaveLeavesTheFileAsItWas)
{
    MachineFixture f("nt4");
    const std::string reg = f.machine().Folder() + "/registry.reg";
    std::string before;
    ASSERT_TRUE(win32::ReadHostFile(reg, before));
    const std::string blocker = reg + ".tmp-" + std::to_string(::getpid());
    std::filesystem::create_directory(blocker);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\JEX", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_CANTWRITE);
    std::string after;
    ASSERT_TRUE(win32::ReadHostFile(reg, after));
    EXPECT_EQ(after, before);
    std::filesystem::remove(blocker);

    f.Put("C:\\WINNT\\JEXSETUP.INI", "[Main]\r\nTimesInstalled=1\r\n");
    const std::string ini = f.Host("C:\\WINNT\\JEXSETUP.INI");
    std::filesystem::create_directory(ini + ".tmp-" + std::to_string(::getpid()));
    EXPECT_FALSE(WritePrivateProfileStringA("Main", "TimesInstalled", "2", "JEXSETUP.INI"));
    EXPECT_EQ(f.Get("C:\\WINNT\\JEXSETUP.INI"), "[Main]\r\nTimesInstalled=1\r\n");
}

}  // namespace

namespace {

TEST(Registry, AMachineWithADamagedRegistryFileDoesNotOpen)
{
    MachineFixture f("nt4");
    const std::string folder = f.machine().Folder();
    ASSERT_EQ(win32::WriteFileAtomically(folder + "/registry.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\X]\r\n\"v\"=zzz\r\n"),
              0);
    std::string error;
    EXPECT_EQ(win32::Machine::Open(folder, error), nullptr);
    EXPECT_NE(error.find("registry.reg: line 3"), std::string::npos) << error;
    ASSERT_EQ(win32::WriteFileAtomically(folder + "/machine.toml", "[windows]\nversion = \"dos\"\n"), 0);
    EXPECT_EQ(win32::Machine::Open(folder, error), nullptr);
    EXPECT_NE(error.find("machine.toml: windows.version"), std::string::npos) << error;
}

}  // namespace
