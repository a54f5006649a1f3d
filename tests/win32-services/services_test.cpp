// The service control manager: the service database in the registry,
// creation, marked for deletion until the last handle closes, starting and
// stopping (a running service holds its file), queries, rights of a user
// who is not an administrator, and Windows 95/98 without a manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/restart.h"
#include "tests/win32-services/services_machine.h"

namespace {

using jex::test::ServicesMachine;

constexpr DWORD kPoison = 0xDEADBEEF;

SC_HANDLE Create(SC_HANDLE scm, const char *name, DWORD start, const char *image)
{
    return CreateServiceA(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                          SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, nullptr, nullptr);
}

DWORD State(SC_HANDLE scm, const char *name)
{
    SC_HANDLE s = OpenServiceA(scm, name, SERVICE_QUERY_STATUS);
    if (s == nullptr)
        return 0;
    SERVICE_STATUS st{};
    const DWORD state = QueryServiceStatus(s, &st) ? st.dwCurrentState : 0;
    CloseServiceHandle(s);
    return state;
}

// One step of a table: a call, whether it succeeds, and the last error it
// leaves when it fails.
struct Step {
    const char *name;
    std::function<bool()> call;
    bool ok;
    DWORD error;
};

void RunSteps(const std::vector<Step> &steps)
{
    for (const Step &s : steps) {
        SetLastError(kPoison);
        const bool ok = s.call();
        EXPECT_EQ(ok, s.ok) << s.name;
        if (!s.ok) {
            EXPECT_EQ(GetLastError(), s.error) << s.name;
        }
    }
}

TEST(Services, LifecycleOfAService)
{
    ServicesMachine f("nt4");
    ASSERT_TRUE(CreateDirectoryA("C:\\JEX", nullptr));
    f.Put("C:\\JEX\\JEXSERV.EXE", "service");
    f.Put("C:\\JEX\\JEXCOM.EXE", "service");
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE srv = nullptr, again = nullptr, com = nullptr;
    SERVICE_STATUS st{};
    const std::vector<Step> steps = {
        {"create",
         [&] {
             return (srv = Create(scm, "JEXSRV", SERVICE_AUTO_START, "C:\\JEX\\JEXSERV.EXE")) !=
                    nullptr;
         },
         true, 0},
        {"create again: exists",
         [&] { return Create(scm, "jexsrv", SERVICE_AUTO_START, "C:\\X.EXE") != nullptr; }, false,
         ERROR_SERVICE_EXISTS},
        {"query: stopped",
         [&] { return QueryServiceStatus(srv, &st) && st.dwCurrentState == SERVICE_STOPPED; }, true,
         0},
        {"stop a stopped one",
         [&] { return ControlService(srv, SERVICE_CONTROL_STOP, &st) != FALSE; }, false,
         ERROR_SERVICE_NOT_ACTIVE},
        {"start", [&] { return StartServiceA(srv, 0, nullptr) != FALSE; }, true, 0},
        {"query: running",
         [&] { return QueryServiceStatus(srv, &st) && st.dwCurrentState == SERVICE_RUNNING; }, true,
         0},
        {"start again", [&] { return StartServiceA(srv, 0, nullptr) != FALSE; }, false,
         ERROR_SERVICE_ALREADY_RUNNING},
        {"its file is held", [&] { return DeleteFileA("C:\\JEX\\JEXSERV.EXE") != FALSE; }, false,
         ERROR_SHARING_VIOLATION},
        {"pause is not accepted",
         [&] { return ControlService(srv, SERVICE_CONTROL_PAUSE, &st) != FALSE; }, false,
         ERROR_INVALID_SERVICE_CONTROL},
        {"stop",
         [&] {
             return ControlService(srv, SERVICE_CONTROL_STOP, &st) &&
                    st.dwCurrentState == SERVICE_STOPPED;
         },
         true, 0},
        {"a second handle",
         [&] { return (again = OpenServiceA(scm, "JexSrv", DELETE | SERVICE_STOP)) != nullptr; },
         true, 0},
        {"delete", [&] { return DeleteService(srv) != FALSE; }, true, 0},
        {"delete again", [&] { return DeleteService(again) != FALSE; }, false,
         ERROR_SERVICE_MARKED_FOR_DELETE},
        {"start while marked", [&] { return StartServiceA(srv, 0, nullptr) != FALSE; }, false,
         ERROR_SERVICE_MARKED_FOR_DELETE},
        {"create while marked",
         [&] { return Create(scm, "JEXSRV", SERVICE_AUTO_START, "C:\\X.EXE") != nullptr; }, false,
         ERROR_SERVICE_MARKED_FOR_DELETE},
        {"close one handle", [&] { return CloseServiceHandle(srv) != FALSE; }, true, 0},
        {"still marked",
         [&] { return Create(scm, "JEXSRV", SERVICE_AUTO_START, "C:\\X.EXE") != nullptr; }, false,
         ERROR_SERVICE_MARKED_FOR_DELETE},
        {"close the last handle", [&] { return CloseServiceHandle(again) != FALSE; }, true, 0},
        {"gone", [&] { return OpenServiceA(scm, "JEXSRV", SERVICE_QUERY_STATUS) != nullptr; },
         false, ERROR_SERVICE_DOES_NOT_EXIST},
        {"close a closed handle", [&] { return CloseServiceHandle(again) != FALSE; }, false,
         ERROR_INVALID_HANDLE},
        {"the file is free", [&] { return DeleteFileA("C:\\JEX\\JEXSERV.EXE") != FALSE; }, true, 0},
        {"create a disabled one",
         [&] {
             return (com = Create(scm, "JEXCOM", SERVICE_DISABLED, "C:\\JEX\\JEXCOM.EXE")) !=
                    nullptr;
         },
         true, 0},
        {"start a disabled one", [&] { return StartServiceA(com, 0, nullptr) != FALSE; }, false,
         ERROR_SERVICE_DISABLED},
        {"open a missing one",
         [&] { return OpenServiceA(scm, "NOSUCH", SERVICE_QUERY_STATUS) != nullptr; }, false,
         ERROR_SERVICE_DOES_NOT_EXIST},
        {"manager handle as service", [&] { return QueryServiceStatus(scm, &st) != FALSE; }, false,
         ERROR_INVALID_HANDLE},
        {"a name with a backslash",
         [&] { return Create(scm, "A\\B", SERVICE_AUTO_START, "C:\\X.EXE") != nullptr; }, false,
         ERROR_INVALID_NAME},
        {"boot start of a program",
         [&] { return Create(scm, "BOOTPROG", SERVICE_BOOT_START, "C:\\X.EXE") != nullptr; }, false,
         ERROR_INVALID_PARAMETER},
        {"display name taken",
         [&] {
             return CreateServiceA(scm, "OTHER", "JEXCOM", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, "C:\\X.EXE", nullptr, nullptr, nullptr,
                                   nullptr, nullptr) != nullptr;
         },
         false, ERROR_DUPLICATE_SERVICE_NAME},
    };
    RunSteps(steps);
    CloseServiceHandle(com);
    CloseServiceHandle(scm);
    EXPECT_NE(f.Log().find("service  deleted JEXSRV"), std::string::npos) << f.Log();
}

TEST(Services, ReinstallRightAfterUninstallWaitsForTheStop)
{
    // Stopping takes 8 calls of the manager.
    ServicesMachine f("nt4", "[scm]\nstop_pending_calls = 8\n");
    f.Put("C:\\WINNT\\JEXSERV.EXE", "service");
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = Create(scm, "JEXSRV", SERVICE_AUTO_START, "C:\\WINNT\\JEXSERV.EXE");
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    CloseServiceHandle(s);
    // As the uninstaller stops and deletes it, without waiting.
    s = OpenServiceA(scm, "JEXSRV", DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    SetLastError(kPoison);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_FALSE(DeleteFileA("C:\\WINNT\\JEXSERV.EXE")) << "still running while it stops";
    ASSERT_TRUE(DeleteService(s));
    CloseServiceHandle(s);
    // As the installer creates it again: retried while it is being removed.
    int refused = 0;
    SC_HANDLE again = nullptr;
    while (again == nullptr && refused < 100) {
        again = Create(scm, "JEXSRV", SERVICE_AUTO_START, "C:\\WINNT\\JEXSERV.EXE");
        if (again == nullptr) {
            ASSERT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE) << refused;
            ++refused;
        }
    }
    EXPECT_EQ(refused, 5)
        << "the second stop, the delete, the close and five creations fall in the 8 calls";
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(QueryServiceStatus(again, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(again);
    CloseServiceHandle(scm);
    EXPECT_NE(f.Log().find("service  stopping JEXSRV\nservice  marked JEXSRV for deletion\nservice "
                           " stopped JEXSRV\n"
                           "service  deleted JEXSRV\nservice  created JEXSRV"),
              std::string::npos)
        << f.Log();
}

TEST(Services, AMarkForDeletionOutlivesTheProgramUntilTheServiceStops)
{
    ServicesMachine f("nt4");
    f.Put("C:\\WINNT\\JEXSERV.EXE", "service");
    f.Put("C:\\WINNT\\JEXCOM.EXE", "service");
    {
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        const std::pair<const char *, const char *> services[] = {{"JEXSRV", "C:\\WINNT\\JEXSERV.EXE"},
                                                                   {"JEXCOM", "C:\\WINNT\\JEXCOM.EXE"}};
        for (const auto &[name, image] : services) {
            SC_HANDLE s = Create(scm, name, SERVICE_AUTO_START, image);
            ASSERT_NE(s, nullptr) << name;
            ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << name;
            // Deleted while it runs, as when its stop did not go through.
            ASSERT_TRUE(DeleteService(s)) << name;
            CloseServiceHandle(s);
        }
        CloseServiceHandle(scm);
    }
    f.Reopen();  // the program ended with both still running

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\JEXSRV", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD flag = 0, size = sizeof flag, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "DeleteFlag", nullptr, &type, reinterpret_cast<BYTE *>(&flag), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(flag, 1u);
    RegCloseKey(key);

    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SetLastError(kPoison);
    EXPECT_EQ(Create(scm, "JEXSRV", SERVICE_AUTO_START, "C:\\WINNT\\JEXSERV.EXE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // The one that stops now goes at once.
    SC_HANDLE com = OpenServiceA(scm, "JEXCOM", SERVICE_STOP);
    ASSERT_NE(com, nullptr);
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(com, SERVICE_CONTROL_STOP, &st));
    CloseServiceHandle(com);
    SetLastError(kPoison);
    EXPECT_EQ(OpenServiceA(scm, "JEXCOM", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    CloseServiceHandle(scm);

    // The other goes with the next start, before anything starts.
    const win32::RestartReport report = win32::RestartMachine(f.machine());
    EXPECT_NE(std::find(report.done.begin(), report.done.end(), "deleted service JEXSRV"), report.done.end());
    EXPECT_EQ(std::find(report.done.begin(), report.done.end(), "started service JEXSRV"), report.done.end());
    scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SetLastError(kPoison);
    EXPECT_EQ(OpenServiceA(scm, "JEXSRV", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_TRUE(DeleteFileA("C:\\WINNT\\JEXSERV.EXE")) << "nothing runs from it";
    SC_HANDLE again = Create(scm, "JEXSRV", SERVICE_AUTO_START, "C:\\WINNT\\JEXCOM.EXE");
    EXPECT_NE(again, nullptr);
    CloseServiceHandle(again);
    CloseServiceHandle(scm);
}

TEST(Services, TheDatabaseIsTheRegistry)
{
    ServicesMachine f("nt4");
    SC_HANDLE scm = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // A driver as the installer registers it: key and values appear.
    DWORD tag = kPoison;
    SC_HANDLE drv = CreateServiceA(scm, "jexi2o", nullptr, SERVICE_ALL_ACCESS,
                                   SERVICE_KERNEL_DRIVER, SERVICE_BOOT_START, SERVICE_ERROR_NORMAL,
                                   "C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys", "SCSI Miniport",
                                   &tag, "+SCSI miniport\0Disk\0", nullptr, nullptr);
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(tag, 1u);
    win32::RegKey *key =
        f.machine().Registry().FindByName("HKLM\\SYSTEM\\CurrentControlSet\\Services\\jexi2o");
    ASSERT_NE(key, nullptr);
    struct Want {
        const char *value;
        DWORD type;
        std::string data;
    };
    const std::vector<Want> wants = {
        {"Type", REG_DWORD, std::string("\x01\0\0\0", 4)},
        {"Start", REG_DWORD, std::string("\0\0\0\0", 4)},
        {"ErrorControl", REG_DWORD, std::string("\x01\0\0\0", 4)},
        {"ImagePath", REG_EXPAND_SZ, std::string("C:\\WINNT\\system32\\DRIVERS\\jexi2o.sys\0", 37)},
        {"DisplayName", REG_SZ, std::string("jexi2o\0", 7)},
        {"Group", REG_SZ, std::string("SCSI Miniport\0", 14)},
        {"DependOnService", REG_MULTI_SZ, std::string("Disk\0\0", 6)},
        {"DependOnGroup", REG_MULTI_SZ, std::string("SCSI miniport\0\0", 15)},
    };
    for (const Want &w : wants) {
        const win32::RegValue *v = key->FindValue(w.value);
        ASSERT_NE(v, nullptr) << w.value;
        EXPECT_EQ(v->type, w.type) << w.value;
        EXPECT_EQ(v->data, w.data) << w.value;
    }
    EXPECT_EQ(key->FindValue("ObjectName"), nullptr) << "drivers have no account";
    CloseServiceHandle(drv);

    // A key written by a program is a service at once; one without Type is not.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    SetLastError(kPoison);
    EXPECT_EQ(OpenServiceA(scm, "SNMP", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Mine", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START;
    const char image[] = "\"%SystemRoot%\\MINE.EXE\" -service";
    RegSetValueExA(k, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&type), 4);
    RegSetValueExA(k, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&start), 4);
    RegSetValueExA(k, "ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(image),
                   sizeof image);
    RegCloseKey(k);
    SC_HANDLE mine = OpenServiceA(scm, "MINE", SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_NE(mine, nullptr);
    SetLastError(kPoison);
    EXPECT_FALSE(StartServiceA(mine, 0, nullptr)) << "its file is missing";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    f.Put("C:\\WINNT\\MINE.EXE", "program");
    EXPECT_TRUE(StartServiceA(mine, 0, nullptr));
    SetLastError(kPoison);
    EXPECT_FALSE(DeleteFileA("C:\\WINNT\\mine.exe"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseServiceHandle(mine);

    // The running state lives in the machine: it is still running when the
    // machine is opened again, and its file still held.
    CloseServiceHandle(scm);
    f.Reopen();
    scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_EQ(State(scm, "Mine"), SERVICE_RUNNING);
    EXPECT_FALSE(DeleteFileA("C:\\WINNT\\MINE.EXE"));
    CloseServiceHandle(scm);
}

TEST(Services, RightsFollowTheUser)
{
    struct Case {
        const char *name;
        const char *settings;
        bool admin;
    };
    const Case cases[] = {
        {"administrator", "", true},
        {"user", "[user]\nname = \"Joe\"\ngroups = [\"Users\", \"Everyone\"]\n", false},
        {"deny-only administrator",
         "[user]\nname = \"Joe\"\ngroups = [\"Administrators\", \"Users\"]\n"
         "[[token_group]]\nname = \"Administrators\"\nattributes = [\"deny_only\"]\n",
         false},
    };
    for (const Case &c : cases) {
        ServicesMachine f("nt4", c.settings);
        if (!c.admin) {
            // Made by an administrator beforehand.
            win32::RegKey *services =
                f.machine().Registry().FindByName("HKLM\\SYSTEM\\CurrentControlSet\\Services");
            win32::RegKey *k = services->AddSubkey("JEXSRV");
            k->values.push_back({"Type", REG_DWORD, std::string("\x10\0\0\0", 4)});
        }
        SetLastError(kPoison);
        SC_HANDLE all = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        EXPECT_EQ(all != nullptr, c.admin) << c.name;
        if (!c.admin) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.name;
        }
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(scm, nullptr) << c.name;
        if (c.admin) {
            SC_HANDLE s = Create(all, "JEXSRV", SERVICE_DEMAND_START, "C:\\JEXSERV.EXE");
            ASSERT_NE(s, nullptr) << c.name;
            CloseServiceHandle(s);
        }
        SC_HANDLE query = OpenServiceA(scm, "JEXSRV", SERVICE_QUERY_STATUS);
        EXPECT_NE(query, nullptr) << c.name << ": anyone may query";
        SetLastError(kPoison);
        SC_HANDLE stop = OpenServiceA(scm, "JEXSRV", DELETE | SERVICE_STOP);
        EXPECT_EQ(stop != nullptr, c.admin) << c.name;
        if (!c.admin) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.name;
        }
        SetLastError(kPoison);
        EXPECT_FALSE(StartServiceA(query, 0, nullptr))
            << c.name << ": the handle lacks SERVICE_START";
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.name;
        for (SC_HANDLE h : {all, scm, query, stop}) {
            if (h != nullptr)
                CloseServiceHandle(h);
        }
    }
}

TEST(Services, Windows9xHasNoServiceControlManager)
{
    for (const char *os : {"win95", "win98"}) {
        ServicesMachine f(os);
        SetLastError(kPoison);
        EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr) << os;
        EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED) << os;
        SetLastError(kPoison);
        EXPECT_EQ(CreateServiceA(nullptr, "jexi2o", nullptr, SERVICE_ALL_ACCESS,
                                 SERVICE_KERNEL_DRIVER, 0, 1, "x.sys", nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
                  nullptr)
            << os;
        EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED) << os;
        SERVICE_STATUS st;
        EXPECT_FALSE(QueryServiceStatus(nullptr, &st)) << os;
        EXPECT_FALSE(CloseServiceHandle(nullptr)) << os;
        EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED) << os;
    }
}

}  // namespace
