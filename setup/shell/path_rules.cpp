// The directory page's rules for a typed install directory: its characters,
// its completion below the setup program's directory, its length, and the
// free space of its drive.
#include <algorithm>
#include <cstring>

#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/kernel32/openfile.h"
#include "setup/shell/pages.h"
#include "setup/shell/setup_state.h"

bool IsValidPathName(const char *text)
{
    // Both positions start at the first character, so a text that starts
    // with ".." does not count as two dots in one name.
    const char *lastSeparator = text;
    const char *lastDot = text;
    for (const char *p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '.':
            if (lastDot > lastSeparator)
                return false;
            lastDot = p;
            break;
        case ':':
            if (p != text + 1)
                return false;
            lastSeparator = p;
            break;
        case '\\': lastSeparator = p; break;
        case '^':
        case '&':
        case '*':
        case '=':
        case '|':
        case ';':
        case ',':
        case '<':
        case '>':
        case '?':
        case '/':
        case '"': return false;
        default: break;
        }
    }
    return true;
}

int CompleteInstallDir(char *installDir, const char *sourceDir)
{
    if (installDir[0] != '\0' && installDir[1] == ':')
        return 1;
    const std::size_t source = std::strlen(sourceDir);
    const std::size_t typed = std::strlen(installDir);
    const bool separator = installDir[0] != '\\';
    const std::size_t total = source + (separator ? 1 : 0) + typed;
    if (total > static_cast<std::size_t>(DIR_TEXT_MAX))
        return 0;
    char completed[DIR_TEXT_MAX + 1];
    std::memcpy(completed, sourceDir, source);
    std::size_t at = source;
    if (separator)
        completed[at++] = '\\';
    std::memcpy(completed + at, installDir, typed);
    completed[total] = '\0';
    std::memcpy(installDir, completed, total + 1);
    return 1;
}

bool InstallDirHoldsItsFiles(const char *installDir)
{
    std::size_t longest = 12;  // JEX_NT.INI, SETUP.JEX: 8.3 names
    for (int i = 0; i < gSetup.fileCount; ++i)
        longest = std::max(longest, std::strlen(gSetup.fileTable[i].targetName));
    return std::strlen(installDir) + 1 + longest <= OFS_MAXPATHNAME - 1;
}

unsigned long long AvailableBytes(const char *root, int *ok)
{
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters)) {
        *ok = 0;
        return 0;
    }
    *ok = 1;
    return static_cast<unsigned long long>(sectorsPerCluster) * bytesPerSector * freeClusters;
}
