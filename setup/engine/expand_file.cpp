#include "setup/engine/expand_file.h"

#include <cstring>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/kernel32/openfile.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/profile_text.h"

LONG ExpandFile(const char *source, const char *target)
{
    // LZOpenFileA takes writable names and keeps at most a 127-character path.
    char sourceName[OFS_MAXPATHNAME];
    char targetName[OFS_MAXPATHNAME];
    if (!CopyText(sourceName, sizeof sourceName, source)) return LZERROR_BADINHANDLE;
    if (!CopyText(targetName, sizeof targetName, target)) return LZERROR_BADOUTHANDLE;

    OFSTRUCT sourceInfo{};
    const INT in = LZOpenFileA(sourceName, &sourceInfo, OF_READ);
    if (in < 0) return LZERROR_BADINHANDLE;
    OFSTRUCT targetInfo{};
    const INT out = LZOpenFileA(targetName, &targetInfo, OF_CREATE);
    if (out < 0) {
        LZClose(in);
        // A drive too full to create the file is as full as one that
        // cannot take its bytes.
        return targetInfo.nErrCode == ERROR_DISK_FULL ? LZERROR_WRITE : LZERROR_BADOUTHANDLE;
    }
    const LONG result = CopyLZFile(in, out);
    LZClose(in);
    LZClose(out);
    // A target the full drive cut short holds only part of the file; it is
    // removed rather than left looking like an installed file.
    if (result == LZERROR_WRITE) _unlink(targetName);
    return result;
}

LONG ExpandFileWhole(const char *source, const char *target)
{
    // The scratch file lies beside the target, so that putting it in place
    // is a rename on the same drive; it is named as the target with its
    // last character made a "$" (jexi2o.sy$), or a "~" for a name that
    // ends in "$".
    char scratch[OFS_MAXPATHNAME];
    if (!CopyText(scratch, sizeof scratch, target) || scratch[0] == '\0') return LZERROR_BADOUTHANDLE;
    char &last = scratch[std::strlen(scratch) - 1];
    last = last == '$' ? '~' : '$';

    const LONG result = ExpandFile(source, scratch);
    if (result < 0) {
        if (result != LZERROR_BADINHANDLE) _unlink(scratch);  // the scratch file may be half written
        return result;
    }
    // A target that cannot be replaced (read-only, in use) is as one that
    // cannot be created.
    if ((_access(target, 0) == 0 && _unlink(target) != 0) || !MoveFileA(scratch, target)) {
        _unlink(scratch);
        return LZERROR_BADOUTHANDLE;
    }
    return result;
}

void ShowOutOfDiskSpace(HWND owner)
{
    MessageBoxA(owner, "Out of disk space", "ERROR", MB_OK);
}
