#include "setup/engine/setup_script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/user32/winuser.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/shell/setup_state.h"

namespace {

constexpr int FILE_LINE_FIELDS = 4;

bool IsSeparator(char c)
{
    return c == ' ' || c == ',';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True when `name` stays inside the directory it is relative to: no drive,
// no leading backslash or slash, and no ".." part.
bool StaysInDirectory(const char *name)
{
    if (name[0] == '\\' || name[0] == '/' || std::strchr(name, ':') != nullptr) return false;
    const char *part = name;
    while (*part != '\0') {
        std::size_t length = std::strcspn(part, "\\/");
        if (length == 2 && part[0] == '.' && part[1] == '.') return false;
        part += length;
        if (*part != '\0') ++part;
    }
    return true;
}

// Splits one file line into its four fields and checks them. Further fields
// are ignored. Returns 0 for a line that would corrupt the table.
int ParseFileLine(char *line, FILE_ENTRY *entry)
{
    char *fields[FILE_LINE_FIELDS];
    int found = 0;
    char *p = line;
    while (found < FILE_LINE_FIELDS) {
        while (IsSeparator(*p)) ++p;
        if (*p == '\0') break;
        fields[found++] = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        if (*p != '\0') *p++ = '\0';
    }
    if (found < FILE_LINE_FIELDS) return 0;
    if (!StaysInDirectory(fields[1]) || !StaysInDirectory(fields[2])) return 0;
    const long size = std::atol(fields[3]);
    if (size < 0 || size > 0x7FFFFFFF) return 0;

    entry->diskNumber = std::atoi(fields[0]);
    CopyText(entry->sourceName, sizeof entry->sourceName, fields[1]);
    CopyText(entry->targetName, sizeof entry->targetName, fields[2]);
    entry->fileSize = static_cast<int>(size);
    return 1;
}

void ShowScriptWarning()
{
    const char *text = IsWin9xKind(gSetup.osKind) ? "File SETUP95.INI missing or invalid.\n\nSetup cannot continue."
                                                   : "File SETUP.INI missing or invalid.\n\nSetup cannot continue.";
    MessageBoxA(gSetup.mainWindow, text, "Error", MB_OK | MB_ICONWARNING);
}

// Reads the file lines into `table`; returns the number read, or -1 for a
// script to refuse. A missing line before the count ends the list.
int ReadFileLines(int fileCount, FILE_ENTRY *table)
{
    for (int k = 1; k <= fileCount; ++k) {
        char line[128];
        if (!ReadFileEntry("Main", k, gSetup.scriptPath, line)) return k - 1;
        if (!ParseFileLine(line, &table[k - 1])) return -1;
    }
    return fileCount;
}

}  // namespace

void BuildScriptPath()
{
    std::snprintf(gSetup.scriptPath, sizeof gSetup.scriptPath,
                  IsWin9xKind(gSetup.osKind) ? "%s\\SETUP95.INI" : "%s\\SETUP.INI", gSetup.sourceDir);
}

int ReadSetupScript()
{
    if (gSetup.setupMode == SETUP_MODE_UNINSTALL) return VerifyInstallRecords();

    BuildScriptPath();
    char version[5];
    GetPrivateProfileStringA("Main", "Version", NO_ENTRY, version, sizeof version, gSetup.scriptPath);

    char count[3];
    GetPrivateProfileStringA("Main", "Filecount", NO_ENTRY, count, sizeof count, gSetup.scriptPath);
    const int fileCount = IsDigit(count[0]) ? std::atoi(count) : 0;
    if (fileCount < 1 || fileCount > FILE_TABLE_ENTRIES) {
        ShowScriptWarning();
        return 0;
    }

    FILE_ENTRY table[FILE_TABLE_ENTRIES];
    const int read = ReadFileLines(fileCount, table);
    if (read < 0) {
        ShowScriptWarning();
        return 0;
    }
    // Accepted: only now does anything of the script reach the setup state.
    CopyText(gSetup.versionText, sizeof gSetup.versionText, version);
    gSetup.fileCount = read;
    gSetup.bytesRequired = 0;
    for (int i = 0; i < read; ++i) {
        gSetup.fileTable[i] = table[i];
        gSetup.bytesRequired += static_cast<DWORD>(table[i].fileSize);
    }
    return VerifyInstallRecords();
}
