#include "setup/engine/expand_file.h"

#include "platform/win32/kernel32/crt.h"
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
        return LZERROR_BADOUTHANDLE;
    }
    const LONG result = CopyLZFile(in, out);
    LZClose(in);
    LZClose(out);
    // A target the full drive cut short holds only part of the file; it is
    // removed rather than left looking like an installed file.
    if (result == LZERROR_WRITE) _unlink(targetName);
    return result;
}

void ShowOutOfDiskSpace(HWND owner)
{
    MessageBoxA(owner, "Out of disk space", "ERROR", MB_OK);
}
