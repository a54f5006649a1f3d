// Find first / next, for FindFirstFileA and the C runtime's _findfirst.
// The matches of a pattern are taken at the first call: "." and ".." first
// (outside a drive's root, when the pattern matches them), then the entries
// in the order of their upper-case names, as NTFS returns them.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <vector>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/file_access.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/windows_path.h"

namespace {

struct Found {
    std::string name;
    DWORD attributes;
    std::uint64_t size;
    std::int64_t writeTime;  // seconds since 1970
};

struct FindState {
    std::vector<Found> entries;
    std::size_t next = 0;
};

// Open searches by handle value; handles start above small integers so
// that a stray 0, 1 or -1 is never valid.
std::map<std::intptr_t, FindState> gFinds;
std::intptr_t gNextFind = 0x1000;

std::string Upper(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Lists the matches of `pattern`; returns 0, ERROR_FILE_NOT_FOUND when the
// directory exists but nothing matches, or the error of the directory.
DWORD ListMatches(const char *pattern, std::vector<Found> &out)
{
    if (pattern == nullptr || *pattern == '\0') return ERROR_FILE_NOT_FOUND;
    std::string text(pattern);
    std::replace(text.begin(), text.end(), '/', '\\');
    const std::size_t cut = text.find_last_of('\\');
    std::string dir = cut == std::string::npos ? "" : text.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    if (cut == std::string::npos && text.size() >= 2 && text[1] == ':') {
        dir = text.substr(0, 2);
        name = text.substr(2);
    }
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    win32::PathInfo where = win32::ResolveForCall(dir.empty() ? "." : dir.c_str());
    if (!win32::CurrentMachine() && dir.empty()) where = win32::ResolveForCall(".");
    if (!where.Exists()) return where.error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : where.error;
    if (!where.directory) return ERROR_PATH_NOT_FOUND;

    std::vector<Found> dots, rest;
    DIR *d = ::opendir(where.host.c_str());
    if (d == nullptr) return ERROR_ACCESS_DENIED;
    while (dirent *e = ::readdir(d)) {
        const std::string entry = e->d_name;
        const bool dot = entry == "." || entry == "..";
        if (dot && where.root) continue;
        if (!win32::MatchesWildcard(name, entry)) continue;
        win32::PathInfo info;
        info.host = where.host + "/" + entry;
        struct stat st;
        if (::stat(info.host.c_str(), &st) != 0) continue;
        Found f{entry, win32::HostAttributes(info), S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtime)};
        (dot ? dots : rest).push_back(f);
    }
    ::closedir(d);
    std::sort(dots.begin(), dots.end(), [](const Found &a, const Found &b) { return a.name < b.name; });
    std::sort(rest.begin(), rest.end(), [](const Found &a, const Found &b) { return Upper(a.name) < Upper(b.name); });
    out = dots;
    out.insert(out.end(), rest.begin(), rest.end());
    return out.empty() ? ERROR_FILE_NOT_FOUND : 0;
}

FILETIME FileTimeOf(std::int64_t unixSeconds)
{
    const std::uint64_t ticks = static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void FillFindData(const Found &f, WIN32_FIND_DATAA *data)
{
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = f.attributes;
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime = FileTimeOf(f.writeTime);
    data->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(f.size);
    std::strncpy(data->cFileName, f.name.c_str(), MAX_PATH - 1);
}

void FillFindData(const Found &f, _finddata_t *data)
{
    std::memset(data, 0, sizeof *data);
    data->attrib = f.attributes == FILE_ATTRIBUTE_NORMAL ? _A_NORMAL : f.attributes;
    data->time_create = data->time_access = data->time_write = static_cast<__time32_t>(f.writeTime);
    data->size = static_cast<_fsize_t>(f.size);
    std::strncpy(data->name, f.name.c_str(), sizeof data->name - 1);
}

FindState *Lookup(std::intptr_t handle)
{
    auto it = gFinds.find(handle);
    return it == gFinds.end() ? nullptr : &it->second;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *data)
{
    std::vector<Found> entries;
    if (DWORD e = ListMatches(pattern, entries); e != 0) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    const std::intptr_t handle = gNextFind++;
    FillFindData(entries[0], data);
    gFinds[handle] = FindState{std::move(entries), 1};
    return reinterpret_cast<HANDLE>(handle);
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA *data)
{
    FindState *s = Lookup(reinterpret_cast<std::intptr_t>(find));
    if (s == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (s->next >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FillFindData(s->entries[s->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    if (gFinds.erase(reinterpret_cast<std::intptr_t>(find)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

std::intptr_t _findfirst(const char *pattern, _finddata_t *data)
{
    if (data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::vector<Found> entries;
    if (DWORD e = ListMatches(pattern, entries); e != 0) {
        errno = win32::ErrnoOfWindowsError(e);
        return -1;
    }
    const std::intptr_t handle = gNextFind++;
    FillFindData(entries[0], data);
    gFinds[handle] = FindState{std::move(entries), 1};
    return handle;
}

int _findnext(std::intptr_t handle, _finddata_t *data)
{
    FindState *s = Lookup(handle);
    if (s == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (s->next >= s->entries.size()) {
        errno = ENOENT;
        return -1;
    }
    FillFindData(s->entries[s->next++], data);
    return 0;
}

int _findclose(std::intptr_t handle)
{
    if (gFinds.erase(handle) == 0) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}
