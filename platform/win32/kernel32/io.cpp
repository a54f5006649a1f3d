#include "platform/win32/kernel32/io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace win32 {
namespace {

PathResolver gResolver = nullptr;

// The C runtime's descriptor table: slot i is descriptor i + kFirstFd.
// Descriptors 0 to 2 are the standard streams and are not handed out here.
constexpr int kFirstFd = 3;
constexpr int kMaxFiles = 512;
int gHostFd[kMaxFiles];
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

int *Slot(int fd)
{
    ReadyTable();
    if (fd < kFirstFd || fd >= kFirstFd + kMaxFiles || gHostFd[fd - kFirstFd] < 0) {
        return nullptr;
    }
    return &gHostFd[fd - kFirstFd];
}

}  // namespace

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

int _open(const char *path, int flags, int mode)
{
    if ((flags & _O_TEXT) != 0) {
        errno = EINVAL;
        return -1;
    }
    std::string host;
    if (!win32::ResolvePath(path, host)) {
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
    // The permission mode (_S_IREAD, _S_IWRITE) of a created file is left to
    // the machine's attribute rules; the host file is always readable and
    // writable by the stand-in itself.
    (void)mode;
    int hostFd = ::open(host.c_str(), hostFlags | O_CLOEXEC, 0644);
    if (hostFd < 0) {
        return -1;
    }
    win32::gHostFd[slot] = hostFd;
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
    return 0;
}
