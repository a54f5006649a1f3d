// Windows path syntax: turning a path as a program names it into a drive
// letter and a list of names, as the Win32 file calls do before they touch
// a file system. Host file systems are not consulted here.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/include/windef.h"

namespace win32 {

struct WindowsPath {
    char drive = 0;                  // upper case
    std::vector<std::string> parts;  // names below the root, "." and ".." resolved
    // The canonical text: "C:\" followed by the parts joined with "\".
    std::string Text() const;
};

// Parses `path` against the current directory `cwd` (a full path such as
// "C:\WINNT"). Both separators are accepted; "X:\..." is absolute, "\..."
// is on the current drive, "X:name" and "name" are relative. Trailing dots
// and blanks of each name are dropped, as Win32 does. Returns 0, or
// ERROR_INVALID_NAME for a name with a character Windows refuses (wildcards
// count only when `allowWildcards`), ERROR_BAD_PATHNAME for an empty path,
// ERROR_PATH_NOT_FOUND for a network path, ERROR_FILENAME_EXCED_RANGE beyond
// MAX_PATH.
DWORD ParseWindowsPath(const char *path, const std::string &cwd, WindowsPath &out, bool allowWildcards = false);

// True for the names of devices that exist in every directory: NUL, CON,
// PRN, AUX, COM1 to COM9 and LPT1 to LPT9, with any extension, any case.
bool IsDeviceName(const std::string &name);

// ASCII case-insensitive equality, as the file system and the registry
// compare names.
bool EqualNoCase(const std::string &a, const std::string &b);

// DOS wildcard match of a file name: "*" and "?", "*.*" matching every
// name, a pattern ending in ".*" also matching a name without extension,
// without regard to case.
bool MatchesWildcard(const std::string &pattern, const std::string &name);

}  // namespace win32
