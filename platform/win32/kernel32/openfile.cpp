#include "platform/win32/kernel32/openfile.h"

#include <cerrno>
#include <cstring>

#include "platform/win32/include/winerror.h"
#include "platform/win32/kernel32/io.h"
#include "platform/win32/kernel32/kernel32.h"

namespace {

// The error Windows reports for what the C runtime layer answered.
WORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_ACCESS_DENIED;
    }
}

// Fills the parts of the structure that do not depend on the open itself.
// The path is kept as given, cut to what the structure holds.
void FillPath(LPOFSTRUCT ofs, LPCSTR path)
{
    ofs->cBytes = sizeof(OFSTRUCT);
    ofs->fFixedDisk = 0;
    ofs->Reserved1 = 0;
    ofs->Reserved2 = 0;
    if (path != ofs->szPathName) {
        std::size_t n = std::strlen(path);
        if (n >= sizeof(ofs->szPathName)) {
            n = sizeof(ofs->szPathName) - 1;
        }
        std::memmove(ofs->szPathName, path, n);
        ofs->szPathName[n] = '\0';
    }
}

// A failed open reports its error both in the structure and as the
// thread's last error, as Windows does.
HFILE Fail(LPOFSTRUCT ofs, WORD error)
{
    ofs->nErrCode = error;
    SetLastError(error);
    return HFILE_ERROR;
}

}  // namespace

HFILE OpenFile(LPCSTR fileName, LPOFSTRUCT reOpenBuff, UINT style)
{
    if (reOpenBuff == nullptr) {
        return HFILE_ERROR;
    }
    LPCSTR path = (style & OF_REOPEN) ? reOpenBuff->szPathName : fileName;
    if (path == nullptr) {
        return Fail(reOpenBuff, ERROR_INVALID_PARAMETER);
    }
    if (path != reOpenBuff->szPathName && std::strlen(path) >= OFS_MAXPATHNAME) {
        FillPath(reOpenBuff, path);
        return Fail(reOpenBuff, ERROR_FILENAME_EXCED_RANGE);
    }
    FillPath(reOpenBuff, path);
    reOpenBuff->nErrCode = 0;
    if (style & OF_PARSE) {
        return 0;
    }
    if (style & OF_DELETE) {
        return Fail(reOpenBuff, ERROR_NOT_SUPPORTED);
    }

    int flags = _O_BINARY;
    if (style & OF_CREATE) {
        flags |= _O_RDWR | _O_CREAT | _O_TRUNC;
    } else {
        switch (style & 0x3) {
        case OF_READ: flags |= _O_RDONLY; break;
        case OF_WRITE: flags |= _O_WRONLY; break;
        case OF_READWRITE: flags |= _O_RDWR; break;
        default: return Fail(reOpenBuff, ERROR_INVALID_PARAMETER);
        }
    }
    errno = 0;
    int fd = _open(reOpenBuff->szPathName, flags, 0);
    if (fd < 0) {
        return Fail(reOpenBuff, ErrorFromErrno(errno));
    }
    if (style & OF_EXIST) {
        _close(fd);
    }
    return fd;
}
