#include "platform/win32/kernel32/io.h"

#include <cerrno>
#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/include/winerror.h"
#include "platform/win32/kernel32/file_access.h"
#include "platform/win32/machine/fault_plan.h"
#include "platform/win32/machine/machine.h"

namespace win32 {
namespace {

PathResolver gResolver = nullptr;

// The C runtime's descriptor table: slot i is descriptor i + kFirstFd.
// Descriptors 0 to 2 are the standard streams and are not handed out here.
constexpr int kFirstFd = 3;
constexpr int kMaxFiles = 512;
int gHostFd[kMaxFiles];
char gDrive[kMaxFiles];  // drive of the file on the current machine, 0 for none
std::string gOpenPath[kMaxFiles];  // host path of a file opened on a machine
std::string gWindowsPath[kMaxFiles];  // its Windows path, for the fault plan
bool gTableReady = false;

void ReadyTable()
{
    if (!gTableReady) {
        for (int &fd : gHostFd) {
            fd = -1;
        }
        gTableReady = true;
    }
}

// Resolves the path of an _open on the current machine and checks what the
// open asks for. Returns the host path, or false with errno set as the
// Windows runtime sets it.
bool ResolveOnMachine(Machine &machine, const char *path, int flags, std::string &host, char &drive,
                      std::string &full)
{
    PathInfo info = machine.Resolve(path);
    const bool writes = (flags & (_O_WRONLY | _O_RDWR | _O_TRUNC | _O_APPEND)) != 0;
    const bool creates = (flags & _O_CREAT) != 0;
    if (info.Exists()) {
        if ((flags & _O_CREAT) && (flags & _O_EXCL)) {
            errno = EEXIST;
            return false;
        }
        if (info.directory) {
            errno = EACCES;
            return false;
        }
        if (writes && !info.device) {
            if (DWORD e = CheckChangeable(info); e != 0) {
                errno = ErrnoOfWindowsError(e);
                return false;
            }
        }
        if (flags & _O_TRUNC) machine.ForgetUsage(info.drive);
    } else if (info.error == ERROR_FILE_NOT_FOUND && creates) {
        if (DWORD e = CheckCreatable(info); e != 0) {
            errno = ErrnoOfWindowsError(e);
            return false;
        }
    } else {
        errno = ErrnoOfWindowsError(info.error);
        return false;
    }
    // Creating a file or opening one for writing needs room for it on a
    // full drive; a device takes anything.
    if ((writes || creates) && !info.device && FaultInjected(FaultKind::Disk, "_open", info.full)) {
        errno = ENOSPC;
        return false;
    }
    host = info.host;
    drive = info.device ? 0 : info.drive;
    full = info.full;
    return true;
}

int *Slot(int fd)
{
    ReadyTable();
    if (fd < kFirstFd || fd >= kFirstFd + kMaxFiles || gHostFd[fd - kFirstFd] < 0) {
        return nullptr;
    }
    return &gHostFd[fd - kFirstFd];
}

}  // namespace

bool IsOpenByDescriptor(const std::string &hostPath)
{
    ReadyTable();
    for (int i = 0; i < kMaxFiles; ++i) {
        if (gHostFd[i] >= 0 && gOpenPath[i] == hostPath) return true;
    }
    return false;
}

void SetPathResolver(PathResolver resolver)
{
    gResolver = resolver;
}

bool ResolvePath(const char *path, std::string &hostPath)
{
    if (path == nullptr) {
        return false;
    }
    if (gResolver == nullptr) {
        hostPath = path;
        return true;
    }
    return gResolver(path, hostPath);
}

}  // namespace win32

int _open(const char *path, int flags, ...)
{
    int mode = 0;
    if ((flags & _O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, int);
        va_end(arguments);
    }
    if ((flags & _O_TEXT) != 0) {
        errno = EINVAL;
        return -1;
    }
    std::string host;
    std::string full;
    char drive = 0;
    if (win32::Machine *machine = win32::CurrentMachine()) {
        if (!win32::ResolveOnMachine(*machine, path, flags, host, drive, full)) {
            return -1;
        }
    } else if (!win32::ResolvePath(path, host)) {
        errno = ENOENT;
        return -1;
    }
    int hostFlags = 0;
    switch (flags & (_O_WRONLY | _O_RDWR)) {
    case _O_RDONLY: hostFlags = O_RDONLY; break;
    case _O_WRONLY: hostFlags = O_WRONLY; break;
    case _O_RDWR: hostFlags = O_RDWR; break;
    default: errno = EINVAL; return -1;
    }
    if (flags & _O_APPEND) hostFlags |= O_APPEND;
    if (flags & _O_CREAT) hostFlags |= O_CREAT;
    if (flags & _O_TRUNC) hostFlags |= O_TRUNC;
    if (flags & _O_EXCL) hostFlags |= O_EXCL;

    win32::ReadyTable();
    int slot = 0;
    while (slot < win32::kMaxFiles && win32::gHostFd[slot] >= 0) {
        ++slot;
    }
    if (slot == win32::kMaxFiles) {
        errno = EMFILE;
        return -1;
    }
    // A file created with _S_IWRITE (0x80) clear in `mode` is read-only,
    // as on Windows, once it is closed; new files get the archive attribute
    // (the owner-execute bit, see machine.h). The open itself may write.
    const bool readOnly = (flags & _O_CREAT) && mode != 0 && (mode & 0x80) == 0 && ::access(host.c_str(), F_OK) != 0;
    int hostFd = ::open(host.c_str(), hostFlags | O_CLOEXEC, 0744);
    if (hostFd < 0) {
        return -1;
    }
    if (readOnly) {
        ::fchmod(hostFd, 0544);
    }
    win32::gHostFd[slot] = hostFd;
    win32::gDrive[slot] = drive;
    win32::gOpenPath[slot] = drive != 0 ? host : std::string();
    win32::gWindowsPath[slot] = drive != 0 ? full : std::string();
    return slot + win32::kFirstFd;
}

int _read(int fd, void *buffer, unsigned int count)
{
    int *slot = win32::Slot(fd);
    if (slot == nullptr) {
        errno = EBADF;
        return -1;
    }
    // A regular file may return fewer bytes than asked before its end only
    // when interrupted; keep reading so a short count always means EOF.
    unsigned int done = 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::read(*slot, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<unsigned int>(n);
    }
    return static_cast<int>(done);
}

int _write(int fd, const void *buffer, unsigned int count)
{
    int *slot = win32::Slot(fd);
    if (slot == nullptr) {
        errno = EBADF;
        return -1;
    }
    win32::Machine *machine = win32::CurrentMachine();
    const char drive = win32::gDrive[slot - win32::gHostFd];
    std::uint64_t oldSize = 0, newSize = 0;
    if (machine != nullptr && drive != 0 && count > 0) {
        // A write that does not fit on the drive fails whole, as on a full
        // disk, and leaves the file as it was.
        struct stat st;
        if (::fstat(*slot, &st) != 0) {
            return -1;
        }
        const int fl = ::fcntl(*slot, F_GETFL);
        const off_t pos = (fl >= 0 && (fl & O_APPEND)) ? st.st_size : ::lseek(*slot, 0, SEEK_CUR);
        oldSize = static_cast<std::uint64_t>(st.st_size);
        newSize = std::max<std::uint64_t>(oldSize, static_cast<std::uint64_t>(pos) + count);
        if (!machine->GrowthFits(drive, oldSize, newSize)) {
            errno = machine->WriteProtected(drive) ? EACCES : ENOSPC;
            return -1;
        }
        if (win32::FaultInjected(win32::FaultKind::Disk, "_write",
                                 win32::gWindowsPath[slot - win32::gHostFd])) {
            errno = ENOSPC;
            return -1;
        }
    }
    unsigned int done = 0;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::write(*slot, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += static_cast<unsigned int>(n);
    }
    if (machine != nullptr && drive != 0 && newSize > oldSize) {
        machine->BookGrowth(drive, oldSize, newSize);
    }
    return static_cast<int>(done);
}

long _lseek(int fd, long offset, int origin)
{
    int *slot = win32::Slot(fd);
    if (slot == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    off_t pos = ::lseek(*slot, offset, origin);
    return (pos < 0) ? -1 : static_cast<long>(pos);
}

int _close(int fd)
{
    int *slot = win32::Slot(fd);
    if (slot == nullptr) {
        errno = EBADF;
        return -1;
    }
    ::close(*slot);
    *slot = -1;
    win32::gDrive[slot - win32::gHostFd] = 0;
    win32::gOpenPath[slot - win32::gHostFd].clear();
    win32::gWindowsPath[slot - win32::gHostFd].clear();
    return 0;
}
