#include "setup/engine/install_history.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/version_signature.h"
#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "setup/engine/profile_text.h"
#include "setup/engine/version_signature_scan.h"
#include "setup/shell/setup_state.h"

namespace {

// Key names are at most "TimesInstalled" or "number" / "file" with a number.
constexpr int KEY_SIZE = 24;
// A full path: a directory text, a backslash and a file name.
constexpr int PATH_SIZE = DIR_TEXT_MAX + 1 + FILE_NAME_MAX + 1;

const char *const DAY_NAMES[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// The install date as "%s %02d/%02d/%02d": weekday name, month, day and the
// last two digits of the year, in the machine's local time.
void FormatInstallDate(char *text, int size)
{
    __time64_t now = _time64(nullptr);
    const tm *local = _localtime64(&now);
    int weekday, month, day, year;
    if (local != nullptr) {
        weekday = local->tm_wday;
        month = local->tm_mon + 1;
        day = local->tm_mday;
        year = local->tm_year + 1900;
    } else {
        // A clock before 1970, which the C runtime does not convert.
        SYSTEMTIME time;
        GetLocalTime(&time);
        weekday = time.wDayOfWeek;
        month = time.wMonth;
        day = time.wDay;
        year = time.wYear;
    }
    std::snprintf(text, static_cast<std::size_t>(size), "%s %02d/%02d/%02d", DAY_NAMES[weekday % 7], month, day,
                  year % 100);
}

// The version text of the signed management program in `directory`, from
// ZORUVO.EXE or else ZORUVO32.EXE; 0 when neither carries a signature.
int ReadInstalledVersion(const char *directory, char *versionText)
{
    static_assert(VERSION_TEXT_SIZE <= HISTORY_VERSION_MAX + 1);
    const char *const programs[] = {"ZORUVO.EXE", "ZORUVO32.EXE"};
    for (const char *program : programs) {
        char path[PATH_SIZE];
        std::snprintf(path, sizeof path, "%s\\%s", directory, program);
        std::uint8_t record[VERSION_SIGNATURE_SIZE];
        if (ReadVersionSignature(path, record)) {
            FormatVersionText(record, versionText);
            return 1;
        }
    }
    return 0;
}

// Longest list of [Main] key names read.
constexpr DWORD MAX_KEY_LIST_SIZE = 1 << 20;

// k for a key named "number<k>" (any case, k from 1); else 0.
int RecordNumberOfKey(const char *name)
{
    const char prefix[] = "number";
    char head[sizeof prefix];
    CopyText(head, sizeof head, name);
    if (CompareTextIgnoringCase(head, prefix) != 0) return 0;
    const char *digits = name + sizeof prefix - 1;
    if (*digits < '1' || *digits > '9' || std::strlen(digits) > 9) return 0;
    for (const char *d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9') return 0;
    }
    return std::atoi(digits);
}

// Whether `directory`, as a section name (the profile functions drop the
// spaces around one), is the history's own [Main].
bool NamesMainSection(const char *directory)
{
    while (*directory == ' ') ++directory;
    std::size_t length = std::strlen(directory);
    while (length > 0 && directory[length - 1] == ' ') --length;
    char name[sizeof "Main"];
    if (length != sizeof name - 1) return false;
    std::memcpy(name, directory, length);
    name[length] = '\0';
    return CompareTextIgnoringCase(name, "Main") == 0;
}

}  // namespace

int GetRecordCount()
{
    char value[10];
    GetPrivateProfileStringA("Main", "TimesInstalled", NO_ENTRY, value, sizeof value, gSetup.historyPath);
    return std::atoi(value);
}

void SetRecordCount(int n)
{
    char value[16];
    std::snprintf(value, sizeof value, "%d", n);
    WritePrivateProfileStringA("Main", "TimesInstalled", value, gSetup.historyPath);
}

int ReadRecordDirectory(int k, char *directory)
{
    char key[KEY_SIZE];
    std::snprintf(key, sizeof key, "number%d", k);
    GetPrivateProfileStringA("Main", key, NO_ENTRY, directory, HISTORY_DIR_MAX + 1, gSetup.historyPath);
    return IsNoEntry(directory) ? 0 : 1;
}

void WriteRecordDirectory(int k, const char *directory)
{
    char key[KEY_SIZE];
    std::snprintf(key, sizeof key, "number%d", k);
    WritePrivateProfileStringA("Main", key, directory, gSetup.historyPath);
}

int ReadFileEntry(const char *section, int k, const char *profileFile, char *entry)
{
    char key[KEY_SIZE];
    std::snprintf(key, sizeof key, "file%d", k);
    GetPrivateProfileStringA(section, key, NO_ENTRY, entry, HISTORY_FILE_MAX + 1, profileFile);
    return IsNoEntry(entry) ? 0 : 1;
}

void WriteFileEntry(const char *section, int k, const char *text, const char *profileFile)
{
    char key[KEY_SIZE];
    std::snprintf(key, sizeof key, "file%d", k);
    WritePrivateProfileStringA(section, key, text, profileFile);
}

int AddInstallRecord()
{
    const char *history = gSetup.historyPath;
    const char *directory = gSetup.installDir;
    const int n = GetRecordCount();
    SetRecordCount(n + 1);
    WriteRecordDirectory(n + 1, directory);

    WritePrivateProfileStringA(directory, "Version", gSetup.versionText, history);
    char count[16];
    std::snprintf(count, sizeof count, "%d", gSetup.fileCount);
    WritePrivateProfileStringA(directory, "Filecount", count, history);

    char when[HISTORY_WHEN_MAX + 1];
    FormatInstallDate(when, sizeof when);
    WritePrivateProfileStringA(directory, "WhenInstalled", when, history);

    for (int k = 1; k <= gSetup.fileCount; ++k) {
        char path[PATH_SIZE];
        std::snprintf(path, sizeof path, "%s\\%s", directory, gSetup.fileTable[k - 1].targetName);
        WriteFileEntry(directory, k, path, history);
    }
    return 1;
}

int LastRecordNumber()
{
    const int n = GetRecordCount();
    // The key names of [Main], each NUL-terminated; a list cut by the buffer
    // (its length is then size - 2) is read again into a larger one.
    DWORD size = 4096;
    for (;;) {
        char *names = static_cast<char *>(LocalAlloc(LMEM_FIXED, size));
        if (names == nullptr) return n;
        const DWORD length = GetPrivateProfileStringA("Main", nullptr, "", names, size, gSetup.historyPath);
        if (length + 2 >= size && size < MAX_KEY_LIST_SIZE) {
            LocalFree(names);
            size *= 4;
            continue;
        }
        int last = 0;
        for (const char *name = names; name < names + length && *name != '\0'; name += std::strlen(name) + 1) {
            const int k = RecordNumberOfKey(name);
            if (k > last && k <= n && k <= HISTORY_RECORD_MAX) last = k;
        }
        const bool cut = length + 2 >= size;
        LocalFree(names);
        return cut ? (n < HISTORY_RECORD_MAX ? n : HISTORY_RECORD_MAX) : last;
    }
}

int RemoveInstallRecord(const char *directory)
{
    const int n = GetRecordCount();
    const int last = LastRecordNumber();
    for (int k = 1; k <= last; ++k) {
        char recorded[HISTORY_DIR_MAX + 1];
        ReadRecordDirectory(k, recorded);
        if (CompareTextIgnoringCase(recorded, directory) != 0) continue;
        WriteRecordDirectory(k, nullptr);
        for (int j = k; j < last; ++j) {
            char later[HISTORY_DIR_MAX + 1];
            // A gap in the numbered keys moves down as a gap.
            WriteRecordDirectory(j, ReadRecordDirectory(j + 1, later) ? later : nullptr);
        }
        WriteRecordDirectory(last, nullptr);
        SetRecordCount(n - 1);
        break;
    }
    // A damaged record that names [Main] itself keeps that section: it
    // holds the count and every other record.
    if (!NamesMainSection(directory)) WritePrivateProfileStringA(directory, nullptr, nullptr, gSetup.historyPath);
    return 1;
}

int VerifyInstallRecords()
{
    const int last = LastRecordNumber();
    for (int k = 1; k <= last; ++k) {
        char directory[HISTORY_DIR_MAX + 1];
        if (!ReadRecordDirectory(k, directory)) continue;
        char installed[HISTORY_VERSION_MAX + 1];
        if (!ReadInstalledVersion(directory, installed)) {
            const int before = GetRecordCount();
            RemoveInstallRecord(directory);
            // Start again, as the records after it moved down; unless the
            // history could not be written and the record is still there.
            if (GetRecordCount() < before) k = 0;
            continue;
        }
        char recorded[HISTORY_VERSION_MAX + 1];
        GetPrivateProfileStringA(directory, "Version", NO_ENTRY, recorded, sizeof recorded, gSetup.historyPath);
        if (CompareTextIgnoringCase(recorded, installed) != 0) {
            WritePrivateProfileStringA(directory, "Version", installed, gSetup.historyPath);
        }
    }
    return 1;
}
