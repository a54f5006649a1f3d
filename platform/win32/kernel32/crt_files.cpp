// The C runtime's file calls on top of the KERNEL32 ones, with the errno
// values the Windows runtime gives for each Windows error.
#include <cerrno>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/file_access.h"
#include "platform/win32/kernel32/kernel32.h"

namespace {

int FailWithLastError()
{
    errno = win32::ErrnoOfWindowsError(GetLastError());
    return -1;
}

}  // namespace

int _access(const char *path, int mode)
{
    if (mode != 0 && mode != 2 && mode != 4 && mode != 6) {
        errno = EINVAL;
        return -1;
    }
    const DWORD a = GetFileAttributesA(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
        errno = ENOENT;  // the runtime gives ENOENT whatever stopped the lookup
        return -1;
    }
    if ((mode & 2) && (a & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int _unlink(const char *path)
{
    return DeleteFileA(path) ? 0 : FailWithLastError();
}

int _mkdir(const char *path)
{
    return CreateDirectoryA(path, nullptr) ? 0 : FailWithLastError();
}

int _rmdir(const char *path)
{
    return RemoveDirectoryA(path) ? 0 : FailWithLastError();
}
