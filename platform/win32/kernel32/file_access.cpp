#include "platform/win32/kernel32/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/include/winerror.h"
#include "platform/win32/kernel32/kernel32.h"

namespace win32 {

PathInfo ResolveForCall(const char *path)
{
    if (Machine *m = CurrentMachine()) return m->Resolve(path);
    PathInfo info;
    if (path == nullptr || *path == '\0') {
        info.error = ERROR_PATH_NOT_FOUND;
        return info;
    }
    info.host = path;
    info.full = path;
    struct stat st;
    if (::stat(path, &st) == 0) {
        info.directory = S_ISDIR(st.st_mode);
        return info;
    }
    std::string parent = info.host.substr(0, info.host.find_last_of('/') + 1);
    if (parent.empty()) parent = ".";
    info.error = (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND
                                                                           : ERROR_PATH_NOT_FOUND;
    return info;
}

DWORD HostAttributes(const PathInfo &info)
{
    if (info.device) return FILE_ATTRIBUTE_ARCHIVE;
    struct stat st;
    if (::stat(info.host.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
    if (!S_ISDIR(st.st_mode)) {
        if (st.st_mode & S_IXUSR) a |= FILE_ATTRIBUTE_ARCHIVE;
        if (st.st_mode & S_IXGRP) a |= FILE_ATTRIBUTE_SYSTEM;
        if (st.st_mode & S_IXOTH) a |= FILE_ATTRIBUTE_HIDDEN;
    }
    return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

DWORD SetHostAttributes(const PathInfo &info, DWORD attributes)
{
    struct stat st;
    if (::stat(info.host.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
    if (!S_ISDIR(st.st_mode)) {
        mode &= ~static_cast<mode_t>(S_IXUSR | S_IXGRP | S_IXOTH);
        if (attributes & FILE_ATTRIBUTE_ARCHIVE) mode |= S_IXUSR;
        if (attributes & FILE_ATTRIBUTE_SYSTEM) mode |= S_IXGRP;
        if (attributes & FILE_ATTRIBUTE_HIDDEN) mode |= S_IXOTH;
    }
    return ::chmod(info.host.c_str(), mode) == 0 ? 0 : ERROR_ACCESS_DENIED;
}

DWORD CheckChangeable(const PathInfo &info)
{
    Machine *m = CurrentMachine();
    if (m != nullptr && m->WriteProtected(info.drive)) return ERROR_WRITE_PROTECT;
    if (m != nullptr && m->IsHeld(info)) return ERROR_SHARING_VIOLATION;
    const DWORD a = HostAttributes(info);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
    return 0;
}

DWORD CheckRemovable(const PathInfo &info)
{
    if (DWORD e = CheckChangeable(info); e != 0) return e;
    return IsOpenByDescriptor(info.host) ? ERROR_SHARING_VIOLATION : 0;
}

DWORD CheckCreatable(const PathInfo &info)
{
    Machine *m = CurrentMachine();
    return (m != nullptr && m->WriteProtected(info.drive)) ? ERROR_WRITE_PROTECT : 0;
}

int ErrnoOfWindowsError(DWORD error)
{
    switch (error) {
    case 0: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    default:
        // The C runtime maps the whole range from ERROR_WRITE_PROTECT to
        // ERROR_SHARING_BUFFER_EXCEEDED (36) to EACCES, as it does
        // ERROR_ACCESS_DENIED and ERROR_CURRENT_DIRECTORY.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_CURRENT_DIRECTORY || (error >= 19 && error <= 36)) {
            return EACCES;
        }
        return EINVAL;
    }
}

void NoteChange(const PathInfo &info)
{
    if (Machine *m = CurrentMachine()) m->ForgetUsage(info.drive);
}

void TraceChange(const char *event, const std::string &detail)
{
    if (Machine *m = CurrentMachine()) m->Trace(event, detail);
}

std::uint64_t HostFileSize(const std::string &hostPath)
{
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

DWORD CopyHostFile(const PathInfo &source, const PathInfo &target)
{
    const std::uint64_t size = HostFileSize(source.host);
    const std::uint64_t oldSize = target.Exists() ? HostFileSize(target.host) : 0;
    Machine *m = CurrentMachine();
    if (m != nullptr && !target.device && !m->GrowthFits(target.drive, oldSize, size)) {
        // A full disk lets the copy run until it is full; the stand-in
        // refuses it up front, leaving the old target unchanged.
        return ERROR_DISK_FULL;
    }
    std::string bytes;
    if (!ReadHostFile(source.host, bytes)) return ERROR_ACCESS_DENIED;
    int fd = ::open(target.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0744);
    if (fd < 0) return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(target.host.c_str());
            NoteChange(target);
            return ERROR_DISK_FULL;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    NoteChange(target);
    return 0;
}

}  // namespace win32
