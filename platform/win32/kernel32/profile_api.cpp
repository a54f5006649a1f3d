// GetPrivateProfileStringA, GetPrivateProfileIntA, GetPrivateProfileSectionA
// and WritePrivateProfileStringA, as Windows has them:
//
// - A file name without a directory ("JEXSETUP.INI") is in the Windows
//   directory; a null file name is WIN.INI there.
// - A read of a missing file, section or key gives the default (a null
//   default is ""), with its trailing blanks removed, cut to the buffer.
// - A value loses the blanks around it and one pair of matching quotes
//   (" or ') around it.
// - Text is cut to size - 1 characters and NUL-terminated; the result is
//   the number of characters copied. Size 0 returns 0 and writes nothing.
//   A missing file leaves ERROR_FILE_NOT_FOUND, a cut value ERROR_MORE_DATA.
// - Names given lose their spaces at both ends; a section or key given
//   twice in the file counts once, its first time, but lists name it twice.
// - A null section lists the section names, a null key the key names of
//   the section: each name NUL-terminated, then one more NUL. When the list
//   does not fit, the last name is cut, the list still ends in two NULs and
//   the result is size - 2.
// - A write creates file, section and key; a null value removes the key, a
//   null key the whole section; a null section fails with
//   ERROR_FILE_NOT_FOUND. Every other line of the file stays as it was, and
//   the file is written whole or not at all.
#include <cstring>

#include "platform/win32/kernel32/file_access.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/kernel32/profile_file.h"
#include "platform/win32/machine/fault_plan.h"

namespace {

// The path of a profile file as Windows completes it.
std::string ProfilePath(LPCSTR fileName)
{
    std::string name = fileName != nullptr ? fileName : "win.ini";
    if (name.find_first_of("\\/:") != std::string::npos) return name;
    win32::Machine *m = win32::CurrentMachine();
    if (m == nullptr) return name;
    return m->Settings().windowsDir + "\\" + name;
}

// Reads a profile file; false (with the file treated as empty) when missing.
bool ReadProfile(LPCSTR fileName, win32::ProfileFile &file)
{
    win32::PathInfo info = win32::ResolveForCall(ProfilePath(fileName).c_str());
    std::string text;
    if (!info.Exists() || info.directory || info.device || !win32::ReadHostFile(info.host, text)) return false;
    file = win32::ProfileFile(text);
    return true;
}

// Copies a value cut to the buffer; a cut value leaves ERROR_MORE_DATA.
DWORD CopyText(const std::string &text, LPSTR buffer, DWORD size)
{
    if (text.size() >= size) SetLastError(ERROR_MORE_DATA);
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

// Copies names as a double-NUL-terminated list.
DWORD CopyList(const std::vector<std::string> &names, LPSTR buffer, DWORD size)
{
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    DWORD free = size - 1;  // room for the final NUL
    char *out = buffer;
    for (const std::string &name : names) {
        const DWORD need = static_cast<DWORD>(name.size() + 1);
        if (need > free) {
            if (free > 0) {
                std::memcpy(out, name.data(), free - 1);
                out += free - 1;
                *out++ = '\0';
            }
            *out = '\0';
            return size - 2;
        }
        std::memcpy(out, name.c_str(), need);
        out += need;
        free -= need;
    }
    *out = '\0';
    return static_cast<DWORD>(out - buffer);
}

// Names given by the caller lose their spaces (only spaces) at both ends.
std::string Trim(const char *text)
{
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

std::string Unquote(const std::string &value)
{
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer, DWORD size,
                               LPCSTR fileName)
{
    if (buffer == nullptr || size == 0) return 0;
    win32::ProfileFile file;
    const bool found = ReadProfile(fileName, file);
    if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
    if (section == nullptr) return CopyList(found ? file.SectionNames() : std::vector<std::string>{}, buffer, size);
    if (key == nullptr) {
        return CopyList(found ? file.KeyNames(Trim(section)) : std::vector<std::string>{}, buffer, size);
    }
    std::string value;
    if (found && file.Value(Trim(section), Trim(key), value)) return CopyText(Unquote(value), buffer, size);
    std::string def = defaultText != nullptr ? defaultText : "";
    while (!def.empty() && def.back() == ' ') def.pop_back();
    return CopyText(def, buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
{
    char text[1024];
    if (section == nullptr || key == nullptr ||
        GetPrivateProfileStringA(section, key, "", text, sizeof text, fileName) == 0) {
        return static_cast<UINT>(defaultValue);
    }
    // An optional sign, then the digits up to the first other character;
    // the number wraps modulo 2^32 as Windows' conversion does.
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    UINT n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<UINT>(*p++ - '0');
    return negative ? 0u - n : n;
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName)
{
    if (buffer == nullptr || size == 0) return 0;
    win32::ProfileFile file;
    std::vector<std::string> lines;
    if (section != nullptr && ReadProfile(fileName, file)) {
        for (const auto &[k, v] : file.Entries(section)) lines.push_back(k + "=" + v);
    }
    return CopyList(lines, buffer, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName)
{
    if (section == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    win32::PathInfo info = win32::ResolveForCall(ProfilePath(fileName).c_str());
    if (!info.Exists() && info.error != ERROR_FILE_NOT_FOUND) {
        SetLastError(info.error);
        return FALSE;
    }
    if (info.directory || info.device) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string before;
    const bool existed = info.Exists() && win32::ReadHostFile(info.host, before);
    win32::ProfileFile file(before);
    // Blanks around the names given are not written.
    const std::string sectionName = Trim(section);
    if (key == nullptr) {
        file.RemoveSection(sectionName);
    } else if (value == nullptr) {
        file.RemoveKey(sectionName, Trim(key));
    } else {
        file.Set(sectionName, Trim(key), value);
    }
    const std::string after = file.Text();
    if ((existed && after == before) || (!existed && (key == nullptr || value == nullptr))) {
        return TRUE;  // nothing changes; a removal creates no file
    }
    if (DWORD e = existed ? win32::CheckChangeable(info) : win32::CheckCreatable(info); e != 0) {
        SetLastError(e);
        return FALSE;
    }
    if (win32::FaultInjected(win32::FaultKind::Profile, "WritePrivateProfileStringA",
                             info.full + " [" + sectionName + "]" + (key != nullptr ? " " + Trim(key) : ""))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    win32::Machine *m = win32::CurrentMachine();
    if (m != nullptr && !m->GrowthFits(info.drive, before.size(), after.size())) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    if (win32::WriteFileAtomically(info.host, after) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    win32::NoteChange(info);
    win32::TraceChange("profile.write", info.full + " [" + sectionName + "]" + (key != nullptr ? " " + Trim(key) : ""));
    // Windows leaves ERROR_FILE_NOT_FOUND behind when it had to create the
    // file, and ERROR_SUCCESS otherwise.
    SetLastError(existed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return TRUE;
}
