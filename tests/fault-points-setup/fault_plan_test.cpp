// The fault plan of a machine: which call of each kind is counted, how the
// armed one fails (the error Windows gives, nothing changed), and the
// KIND:N form `jex setup --fail` takes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/advapi32/winsvc.h"
#include "platform/win32/kernel32/io.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/fault_plan.h"
#include "tests/win32-files/machine_fixture.h"

namespace jex::test {
namespace {

using win32::FaultKind;

// Accepted texts must yield both the kind and the number; rejected ones must give a message that
// shows the expected form. The rejected rows cover zero, a missing number, trailing characters, a
// minus sign, an unknown kind and a capital letter.
TEST(FaultPlan, ParsesKindAndNumber)
{
    struct Case {
        const char *text;
        bool ok;
        FaultKind kind;
        std::uint64_t n;
    } cases[] = {
        {"disk:1", true, FaultKind::Disk, 1},          {"registry:12", true, FaultKind::Registry, 12},
        {"profile:3", true, FaultKind::Profile, 3},    {"service:40", true, FaultKind::Service, 40},
        {"disk:0", false, FaultKind::Disk, 0},         {"disk", false, FaultKind::Disk, 0},
        {"disk:", false, FaultKind::Disk, 0},          {"disk:2x", false, FaultKind::Disk, 0},
        {"memory:2", false, FaultKind::Disk, 0},       {"Disk:2", false, FaultKind::Disk, 0},
        {"disk:-1", false, FaultKind::Disk, 0},
    };
    for (const Case &c : cases) {
        FaultKind kind = FaultKind::Service;
        // No row expects 77, so a parser that accepts the text but leaves the number unset is
        // caught.
        std::uint64_t n = 77;
        std::string error;
        EXPECT_EQ(win32::ParseFaultOption(c.text, kind, n, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.text;
            EXPECT_EQ(n, c.n) << c.text;
        } else {
            EXPECT_NE(error.find("KIND:N"), std::string::npos) << c.text << ": " << error;
        }
    }
}

// The trailing numbers are positions in one running count of disk operations for the machine. Arm
// takes a position in that count, not a distance from the call: after four operations, Arm(Disk,
// 6) lets the fifth pass and fails the sixth.
TEST(FaultPlan, DiskWriteFailsAsAFullDriveAndWritesNothing)
{
    MachineFixture f("nt4");
    win32::FaultPlan &plan = win32::FaultsOf(f.machine());
    plan.Arm(FaultKind::Disk, 3);
    const int fd = _open("C:\\a.txt", _O_WRONLY | _O_CREAT | _O_BINARY, 0);  // 1
    ASSERT_GE(fd, 3);
    EXPECT_EQ(_write(fd, "one", 3), 3);  // 2
    // Cleared so that ENOSPC can only come from the write that fails.
    errno = 0;
    EXPECT_EQ(_write(fd, "two", 3), -1);  // 3: fails
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(_write(fd, "", 0), 0);  // nothing to write: not counted
    // The fault strikes once: the next write succeeds, and the file ends as "one!" with nothing of
    // "two".
    EXPECT_EQ(_write(fd, "!", 1), 1);  // 4
    _close(fd);
    EXPECT_EQ(f.Get("C:\\a.txt"), "one!");
    // A marker value, so that the full-drive error checked below must have been set by a later
    // call.
    SetLastError(0xdeadbeef);
    plan.Arm(FaultKind::Disk, 6);
    EXPECT_TRUE(CreateDirectoryA("C:\\D1", nullptr));  // 5
    EXPECT_FALSE(CreateDirectoryA("C:\\D2", nullptr));  // 6: fails
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(f.Get("C:\\D2\\x"), "<missing>");
    // Had this refused call taken a number, it would have been 7 and the copy below would not
    // fail.
    EXPECT_FALSE(CreateDirectoryA("C:\\D1", nullptr));  // exists: refused before, not counted
    plan.Arm(FaultKind::Disk, 7);
    EXPECT_FALSE(CopyFileA("C:\\a.txt", "C:\\b.txt", FALSE));  // 7: fails
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(f.Get("C:\\b.txt"), "<missing>");
    // Seven in all, which confirms that the empty write and the refused directory were left out.
    EXPECT_EQ(plan.Count(FaultKind::Disk), 7u);
    EXPECT_TRUE(plan.Journal().empty()) << "kept only when asked for";
    // Failures add up across the three Arm calls, in order: operations 3, 6 and 7.
    ASSERT_EQ(plan.Failed().size(), 3u);
    EXPECT_EQ(plan.Failed()[0].operation, "_write");
    EXPECT_EQ(plan.Failed()[0].detail, "C:\\a.txt");
    EXPECT_EQ(plan.Failed()[2].detail, "C:\\b.txt");
}

// Each kind keeps its own count, so the profile and service numbers start at 1 again although the
// registry has reached 3. Registry calls return the error directly, while the profile and service
// calls leave it in GetLastError.
TEST(FaultPlan, RegistryProfileAndServiceCallsFailAsDenied)
{
    MachineFixture f("nt4");
    win32::FaultPlan &plan = win32::FaultsOf(f.machine());
    plan.Arm(FaultKind::Registry, 2);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);  // 1
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4),
              ERROR_ACCESS_DENIED);  // 2: fails
    // The denied write left no value behind, which also gives the delete below nothing to remove.
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "V"), ERROR_FILE_NOT_FOUND);  // nothing to delete: not counted
    RegCloseKey(key);
    plan.Arm(FaultKind::Registry, 3);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T"), ERROR_ACCESS_DENIED);  // 3: fails
    // The key still opens, so the failed delete changed nothing.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\T", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    plan.Arm(FaultKind::Profile, 2);
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "C:\\p.ini"));  // 1
    // Writing the value already there takes no number, so the change to "w" below is operation 2,
    // the armed one.
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", "C:\\p.ini"));  // no change: not counted
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "w", "C:\\p.ini"));  // 2: fails
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(f.Get("C:\\p.ini"), "[S]\r\nk=v\r\n");

    plan.Arm(FaultKind::Service, 1);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);  // 1: fails
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The same call succeeds right after its failure, since the armed point has passed.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);  // 2
    EXPECT_NE(manager, nullptr);
    if (manager != nullptr) CloseServiceHandle(manager);
    // Three registry operations: the create, the denied set and the denied delete. Opening,
    // querying and closing keys are not counted, nor is closing the service handle below.
    EXPECT_EQ(plan.Count(FaultKind::Registry), 3u);
    EXPECT_EQ(plan.Count(FaultKind::Profile), 2u);
    EXPECT_EQ(plan.Count(FaultKind::Service), 2u);
}

// The service manager call is refused as not implemented before it reaches the fault plan, so the
// armed point is never met: the error is not the access denial of the NT case, and the count stays
// 0.
TEST(FaultPlan, Windows95HasNoServicePoints)
{
    MachineFixture f("win95");
    win32::FaultsOf(f.machine()).Arm(FaultKind::Service, 1);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_EQ(win32::FaultsOf(f.machine()).Count(FaultKind::Service), 0u);
}

}  // namespace
}  // namespace jex::test
