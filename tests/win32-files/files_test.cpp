// The file calls of KERNEL32 and the C runtime's low-level I/O on the
// machine: read-only files even for root, files held by a running program,
// full and write-protected drives, the drives' geometry, and moves delayed
// until the next restart.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/io.h"
#include "platform/win32/kernel32/kernel32.h"
#include "tests/win32-files/machine_fixture.h"

namespace {

using jex::test::MachineFixture;

constexpr DWORD kPoison = 0xdeadbeef;

// Opens, writes and closes; returns 0 or the errno of the first failure.
int WriteWhole(const char *path, const std::string &bytes, int flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY)
{
    int fd = _open(path, flags, 0x180);
    if (fd < 0) return errno;
    int n = _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    int e = n < 0 ? errno : 0;
    _close(fd);
    return e;
}

TEST(Files, ReadOnlyAndHeldFilesRefuseChanges)
{
    MachineFixture f("nt4");
    f.MakeDir("C:\\Zoruvo");
    f.Put("C:\\Zoruvo\\RO.TXT", "old");
    f.Put("C:\\Zoruvo\\HELD.EXE", "old");
    f.Put("C:\\Zoruvo\\SRC.TXT", "new");
    ASSERT_TRUE(SetFileAttributesA("C:\\Zoruvo\\ro.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(f.machine().HoldFile("c:\\zoruvo\\held.exe"));

    struct Case {
        const char *name;
        const char *path;
        DWORD deleteError;
        int openErrno;
        DWORD copyOverError;
        int access6;  // errno of _access(path, 6), 0 for success
    } cases[] = {
        {"read-only", "C:\\ZORUVO\\RO.TXT", ERROR_ACCESS_DENIED, EACCES, ERROR_ACCESS_DENIED, EACCES},
        {"held", "C:\\Zoruvo\\Held.exe", ERROR_SHARING_VIOLATION, EACCES, ERROR_SHARING_VIOLATION, 0},
        {"missing", "C:\\Zoruvo\\NONE.TXT", ERROR_FILE_NOT_FOUND, 0, 0, ENOENT},
        {"missing directory", "C:\\Nowhere\\NONE.TXT", ERROR_PATH_NOT_FOUND, ENOENT, ERROR_PATH_NOT_FOUND, ENOENT},
    };
    for (const Case &c : cases) {
        SetLastError(kPoison);
        EXPECT_FALSE(DeleteFileA(c.path)) << c.name;
        EXPECT_EQ(GetLastError(), c.deleteError) << c.name;
        errno = 0;
        EXPECT_EQ(_access(c.path, 6) == 0 ? 0 : errno, c.access6) << c.name;
        SetLastError(kPoison);
        EXPECT_EQ(CopyFileA("C:\\Zoruvo\\SRC.TXT", c.path, FALSE) != 0, c.copyOverError == 0) << c.name;
        if (c.copyOverError != 0) {
            EXPECT_EQ(GetLastError(), c.copyOverError) << c.name;
        }
        if (c.openErrno != 0) {
            EXPECT_EQ(WriteWhole(c.path, "x"), c.openErrno) << c.name;
        }
    }
    EXPECT_EQ(f.Get("C:\\Zoruvo\\RO.TXT"), "old");
    EXPECT_EQ(f.Get("C:\\Zoruvo\\HELD.EXE"), "old");
    // Reading stays possible, and the changes work once the cause is gone.
    int fd = _open("C:\\Zoruvo\\RO.TXT", _O_RDONLY | _O_BINARY);
    EXPECT_GE(fd, 0);
    _close(fd);
    EXPECT_EQ(_access("C:\\Zoruvo\\RO.TXT", 4), 0);
    ASSERT_TRUE(SetFileAttributesA("C:\\Zoruvo\\RO.TXT", FILE_ATTRIBUTE_NORMAL));
    f.machine().ReleaseFile("C:\\Zoruvo\\HELD.EXE");
    EXPECT_TRUE(DeleteFileA("C:\\Zoruvo\\RO.TXT"));
    EXPECT_TRUE(DeleteFileA("C:\\Zoruvo\\HELD.EXE"));
}

TEST(Files, AHeldFileMayBeRenamedOnNtOnly)
{
    for (const char *os : {"nt4", "win98"}) {
        MachineFixture f(os);
        const bool nt = os[0] == 'n';
        f.MakeDir("C:\\Zoruvo");
        f.Put("C:\\Zoruvo\\JEXSERV.EXE", "service");
        ASSERT_TRUE(f.machine().HoldFile("C:\\Zoruvo\\JEXSERV.EXE"));
        SetLastError(kPoison);
        EXPECT_EQ(MoveFileA("C:\\Zoruvo\\JEXSERV.EXE", "C:\\Zoruvo\\JEXSERV.OLD") != 0, nt) << os;
        const char *now = nt ? "C:\\Zoruvo\\JEXSERV.OLD" : "C:\\Zoruvo\\JEXSERV.EXE";
        if (!nt) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << os;
        }
        SetLastError(kPoison);
        EXPECT_FALSE(DeleteFileA(now)) << os << ": the hold follows the file";
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << os;
    }
}

TEST(Files, AFileTheProgramHasOpenCannotBeDeleted)
{
    MachineFixture f("nt4");
    f.Put("C:\\LOG.TXT", "log");
    int fd = _open("C:\\log.txt", _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    SetLastError(kPoison);
    EXPECT_FALSE(DeleteFileA("C:\\LOG.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileA("C:\\LOG.TXT", "C:\\OLD.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    int second = _open("C:\\LOG.TXT", _O_WRONLY | _O_APPEND | _O_BINARY);
    EXPECT_GE(second, 0) << "opening again is shared";
    _close(second);
    _close(fd);
    EXPECT_TRUE(DeleteFileA("C:\\LOG.TXT"));
}

TEST(Files, FullDriveFailsTheWriteThatDoesNotFit)
{
    MachineFixture f("nt4");
    // Drive C: of 64 clusters of 512 bytes; the fresh machine's files take
    // some of them.
    win32::DriveSettings *c = f.machine().Settings().FindDrive('C');
    c->sectorsPerCluster = 1;
    c->totalClusters = 64;
    f.machine().ForgetUsage('C');
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(spc, 1u);
    EXPECT_EQ(bps, 512u);
    EXPECT_EQ(total, 64u);
    ASSERT_GT(freeClusters, 2u);

    // Fill all but one cluster, then a write of two clusters fails whole.
    const std::string fill((freeClusters - 1) * 512, 'f');
    ASSERT_EQ(WriteWhole("C:\\FILL.BIN", fill), 0);
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(freeClusters, 1u);
    int fd = _open("C:\\BIG.BIN", _O_WRONLY | _O_CREAT | _O_BINARY, 0x180);
    ASSERT_GE(fd, 0);
    const std::string big(1024, 'b');
    errno = 0;
    EXPECT_EQ(_write(fd, big.data(), 1024), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(_write(fd, big.data(), 512), 512) << "one cluster still fits";
    EXPECT_EQ(_write(fd, big.data(), 1), -1) << "the drive is now full";
    _close(fd);
    EXPECT_EQ(f.Get("C:\\BIG.BIN").size(), 512u);

    SetLastError(kPoison);
    EXPECT_FALSE(CopyFileA("C:\\FILL.BIN", "C:\\COPY.BIN", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(f.Get("C:\\COPY.BIN"), "<missing>") << "no partial copy is left";

    // Deleting frees the space again.
    ASSERT_TRUE(DeleteFileA("C:\\FILL.BIN"));
    EXPECT_TRUE(CopyFileA("C:\\BIG.BIN", "C:\\COPY.BIN", FALSE));
}

TEST(Files, DiskFreeSpaceReportsTheGeometry)
{
    MachineFixture f("nt4");
    win32::DriveSettings *c = f.machine().Settings().FindDrive('C');
    c->bytesPerSector = 512;
    c->sectorsPerCluster = 64;
    c->totalClusters = 1u << 20;  // 32 GB
    f.machine().ForgetUsage('C');
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(std::uint64_t{spc} * bps * freeClusters > (std::uint64_t{4} << 30), true);
    EXPECT_EQ(total, 1u << 20);

    struct Case {
        const char *root;
        DWORD error;
    } cases[] = {{"Q:\\", ERROR_PATH_NOT_FOUND}, {"A:\\", ERROR_NOT_READY}, {"C:", ERROR_INVALID_NAME},
                 {"C:\\WINNT\\", ERROR_INVALID_NAME}};
    for (const Case &cs : cases) {
        SetLastError(kPoison);
        EXPECT_FALSE(GetDiskFreeSpaceA(cs.root, &spc, &bps, &freeClusters, &total)) << cs.root;
        EXPECT_EQ(GetLastError(), cs.error) << cs.root;
    }
}

TEST(Files, WriteProtectedDiskRefusesWrites)
{
    MachineFixture f("win95");
    const std::string medium = f.MakeMedium(1);
    std::string error;
    ASSERT_TRUE(f.machine().InsertDisk('A', medium, 1, error)) << error;
    EXPECT_EQ(WriteWhole("A:\\NEW.TXT", "x"), EACCES);
    SetLastError(kPoison);
    EXPECT_FALSE(DeleteFileA("A:\\DISK1.TAG"));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_TRUE(CopyFileA("A:\\DISK1.TAG", "C:\\DISK1.TAG", TRUE));
    EXPECT_EQ(f.Get("C:\\DISK1.TAG"), "disk 1");
}

TEST(Files, DirectoriesAsWindowsHasThem)
{
    MachineFixture f("nt4");
    struct Step {
        const char *name;
        BOOL (*call)(LPCSTR);
        const char *path;
        DWORD error;  // 0: succeeds
    } steps[] = {
        {"create", [](LPCSTR p) { return CreateDirectoryA(p, nullptr); }, "C:\\Zoruvo", 0},
        {"create again", [](LPCSTR p) { return CreateDirectoryA(p, nullptr); }, "c:\\ZORUVO", ERROR_ALREADY_EXISTS},
        {"create below missing", [](LPCSTR p) { return CreateDirectoryA(p, nullptr); }, "C:\\A\\B",
         ERROR_PATH_NOT_FOUND},
        {"create sub", [](LPCSTR p) { return CreateDirectoryA(p, nullptr); }, "C:\\Zoruvo\\Sub", 0},
        {"remove non-empty", RemoveDirectoryA, "C:\\Zoruvo", ERROR_DIR_NOT_EMPTY},
        {"remove sub", RemoveDirectoryA, "C:\\zoruvo\\sub", 0},
        {"remove missing", RemoveDirectoryA, "C:\\Zoruvo\\Sub", ERROR_FILE_NOT_FOUND},
        {"remove a file", RemoveDirectoryA, "C:\\WINNT\\NOTEPAD.EXE", ERROR_DIRECTORY},
        {"delete a directory", DeleteFileA, "C:\\Zoruvo", ERROR_ACCESS_DENIED},
        {"remove", RemoveDirectoryA, "C:\\Zoruvo", 0},
    };
    for (const Step &s : steps) {
        SetLastError(kPoison);
        const BOOL ok = s.call(s.path);
        EXPECT_EQ(ok != 0, s.error == 0) << s.name;
        EXPECT_EQ(GetLastError(), s.error == 0 ? kPoison : s.error) << s.name;
    }
    // The C runtime's forms, with their errno values.
    EXPECT_EQ(_mkdir("C:\\Dir"), 0);
    errno = 0;
    EXPECT_EQ(_mkdir("C:\\DIR"), -1);
    EXPECT_EQ(errno, EEXIST);
    ASSERT_EQ(WriteWhole("C:\\Dir\\f", "x"), 0);
    errno = 0;
    EXPECT_EQ(_rmdir("C:\\Dir"), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(_unlink("C:\\Dir\\F"), 0);
    EXPECT_EQ(_rmdir("C:\\dir"), 0);
    errno = 0;
    EXPECT_EQ(_unlink("C:\\Dir\\F"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Files, CopyAndMove)
{
    MachineFixture f("nt4");
    f.Put("C:\\A.TXT", "alpha");
    f.Put("C:\\B.TXT", "beta");
    SetLastError(kPoison);
    EXPECT_FALSE(CopyFileA("C:\\A.TXT", "C:\\B.TXT", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CopyFileA("c:\\a.txt", "C:\\B.TXT", FALSE));
    EXPECT_EQ(f.Get("C:\\B.TXT"), "alpha");
    SetLastError(kPoison);
    EXPECT_FALSE(MoveFileA("C:\\A.TXT", "C:\\B.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExA("C:\\A.TXT", "C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(f.Get("C:\\A.TXT"), "<missing>");
    EXPECT_TRUE(MoveFileA("C:\\B.TXT", "C:\\WINNT\\c.txt"));
    EXPECT_EQ(f.Get("C:\\WINNT\\C.TXT"), "alpha");
    // Writing to NUL succeeds and keeps nothing.
    EXPECT_EQ(WriteWhole("C:\\WINNT\\NUL", "gone"), 0);
    EXPECT_EQ(_access("C:\\WINNT\\NUL", 0), 0);
    EXPECT_EQ(_access("C:\\NOWHERE\\NUL", 0), -1);
}

// A device name is no file to move: NUL stands for the host's own device
// node, which a move from it (deleting the source) or onto it (setting its
// attributes, replacing it) would change. Both fail and touch no file.
TEST(Files, ADeviceIsNeitherMovedNorMovedOnto)
{
    MachineFixture f("nt4");
    win32::DriveSettings d;
    d.letter = 'D';
    d.folder = f.folder() + "/drive-d";
    ASSERT_EQ(::mkdir(d.folder.c_str(), 0755), 0);
    f.machine().Settings().drives.push_back(d);
    f.Put("C:\\A.TXT", "alpha");
    struct {
        const char *from, *to;
        DWORD flags;
    } cases[] = {
        {"C:\\WINNT\\NUL", "D:\\X.TXT", MOVEFILE_COPY_ALLOWED},
        {"C:\\A.TXT", "D:\\NUL", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING},
        {"C:\\A.TXT", "C:\\WINNT\\NUL", MOVEFILE_REPLACE_EXISTING},
    };
    for (const auto &c : cases) {
        SetLastError(kPoison);
        EXPECT_FALSE(MoveFileExA(c.from, c.to, c.flags)) << c.from << " -> " << c.to;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(f.Get("C:\\A.TXT"), "alpha");
    EXPECT_EQ(f.Get("D:\\X.TXT"), "<missing>");
}

TEST(Files, DelayedMovesAreRecordedAsNtDoes)
{
    MachineFixture f("nt4");
    f.Put("C:\\WINNT\\system32\\MSVCRT.JEX", "new");
    ASSERT_TRUE(MoveFileExA("C:\\WINNT\\SYSTEM32\\MSVCRT.DLL", nullptr, 5));
    ASSERT_TRUE(MoveFileExA("C:\\WINNT\\SYSTEM32\\MSVCRT.JEX", "C:\\WINNT\\SYSTEM32\\MSVCRT.DLL", 5));
    ASSERT_TRUE(MoveFileExA("C:\\A.TMP", "C:\\B.TMP", MOVEFILE_DELAY_UNTIL_REBOOT));
    win32::RegKey *sm = f.machine().Registry().FindByName(
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager");
    ASSERT_NE(sm, nullptr);
    win32::RegValue *v = sm->FindValue("PendingFileRenameOperations");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, 7u);
    const std::string expected = std::string("\\??\\C:\\WINNT\\system32\\MSVCRT.DLL\0\0", 34) +
                                 std::string("\\??\\C:\\WINNT\\system32\\MSVCRT.JEX\0", 33) +
                                 std::string("!\\??\\C:\\WINNT\\system32\\MSVCRT.DLL\0", 34) +
                                 std::string("\\??\\C:\\A.TMP\0\\??\\C:\\B.TMP\0\0", 27);
    EXPECT_EQ(v->data, expected);
    EXPECT_EQ(f.Get("C:\\WINNT\\system32\\MSVCRT.JEX"), "new") << "nothing moves before the restart";

    // Only an administrator may, and Windows 95/98 have no such call.
    f.machine().Settings().user.groups = {"Users"};
    SetLastError(kPoison);
    EXPECT_FALSE(MoveFileExA("C:\\A.TMP", nullptr, 5));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    MachineFixture w("win95");
    SetLastError(kPoison);
    EXPECT_FALSE(MoveFileExA("C:\\A.TMP", nullptr, 5));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace

namespace {

TEST(Files, ChangesAreTraced)
{
    MachineFixture f("nt4");
    std::vector<std::string> events;
    f.machine().trace = [&](const std::string &event, const std::string &detail) {
        events.push_back(event + " " + detail);
    };
    f.Put("C:\\A.TXT", "a");
    ASSERT_TRUE(CreateDirectoryA("c:\\zoruvo", nullptr));
    ASSERT_TRUE(CopyFileA("C:\\a.txt", "C:\\ZORUVO\\B.TXT", FALSE));
    ASSERT_TRUE(DeleteFileA("C:\\A.TXT"));
    ASSERT_TRUE(WritePrivateProfileStringA("Main", "TimesInstalled", "1", "JEXSETUP.INI"));
    EXPECT_FALSE(DeleteFileA("C:\\A.TXT")) << "a failure is no change";
    const std::vector<std::string> expected{
        "dir.create C:\\zoruvo",
        "file.copy C:\\A.TXT -> C:\\zoruvo\\B.TXT",
        "file.delete C:\\A.TXT",
        "profile.write C:\\WINNT\\JEXSETUP.INI [Main] TimesInstalled",
    };
    EXPECT_EQ(events, expected);
}

}  // namespace

namespace {

TEST(Files, CreatedWithoutWritePermissionIsReadOnly)
{
    MachineFixture f("nt4");
    f.Put("C:\\OLD.TXT", "old");
    for (const char *path : {"C:\\NEW.TXT", "C:\\OLD.TXT"}) {
        int fd = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY, 0x100 /* _S_IREAD */);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(_write(fd, "x", 1), 1) << path << ": the open itself may write";
        _close(fd);
    }
    EXPECT_EQ(GetFileAttributesA("C:\\NEW.TXT") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesA("C:\\OLD.TXT") & FILE_ATTRIBUTE_READONLY, 0u) << "an existing file keeps its attributes";
}

}  // namespace
