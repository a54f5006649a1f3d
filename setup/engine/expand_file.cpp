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
    // A target cut short (a full drive, or a compressed source that ends
    // early or cannot be read) holds only part of the file; it is removed
    // rather than left looking like an installed file, which a later step
    // would take for the real one (a driver copied on to the system).
    if (result < 0) _unlink(targetName);
    return result;
}

namespace {

// Puts the whole file `scratch` in place of `target`, keeping the old target
// under the name `aside` until the new one is in: a step that fails puts
// back what was moved, so `target` is the new file or the old one, never
// missing. Plain MoveFileA renames, as Windows 95/98 have no MoveFileExA.
// Returns 1 when the new file is in place; 0 with `scratch` still there
// and `target` as it was.
int PutScratchInPlace(const char *scratch, const char *aside, const char *target)
{
    if (_access(target, 0) != 0) return MoveFileA(scratch, target) ? 1 : 0;
    _unlink(aside);  // left over from a run that was cut off
    if (!MoveFileA(target, aside)) return 0;
    if (!MoveFileA(scratch, target)) {
        MoveFileA(aside, target);
        return 0;
    }
    if (_unlink(aside) == 0) return 1;
    // A file that renames but does not delete (read-only, or held by a
    // running program on NT) is refused as it was when it was deleted in
    // place: the new file goes back to the scratch name, the old one home.
    MoveFileA(target, scratch);
    MoveFileA(aside, target);
    return 0;
}

}  // namespace

LONG ExpandFileWhole(const char *source, const char *target)
{
    // The scratch files lie beside the target, so that putting them in
    // place is a rename on the same drive. The new file is named as the
    // target with its last character made a "$" (jexi2o.sy$), or a "~" for
    // a name that ends in "$"; the old one, while it is moved aside, with a
    // "~" (jexi2o.sy~), or a "#" where the target or the new file has the "~".
    char scratch[OFS_MAXPATHNAME];
    if (!CopyText(scratch, sizeof scratch, target) || scratch[0] == '\0') return LZERROR_BADOUTHANDLE;
    const std::size_t lastAt = std::strlen(scratch) - 1;
    const char original = scratch[lastAt];
    scratch[lastAt] = original == '$' ? '~' : '$';
    char aside[OFS_MAXPATHNAME];
    CopyText(aside, sizeof aside, scratch);
    aside[lastAt] = (original == '~' || scratch[lastAt] == '~') ? '#' : '~';

    const LONG result = ExpandFile(source, scratch);
    if (result < 0) {
        if (result != LZERROR_BADINHANDLE) _unlink(scratch);  // the scratch file may be half written
        return result;
    }
    // A target that cannot be replaced (read-only, in use) is as one that
    // cannot be created.
    if (!PutScratchInPlace(scratch, aside, target)) {
        _unlink(scratch);
        return LZERROR_BADOUTHANDLE;
    }
    return result;
}

void ShowOutOfDiskSpace(HWND owner)
{
    MessageBoxA(owner, "Out of disk space", "ERROR", MB_OK);
}
