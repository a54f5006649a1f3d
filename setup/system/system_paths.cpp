#include "setup/system/system_paths.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/kernel32.h"
#include "setup/engine/profile_text.h"

namespace {

// The full form of `directory` without trailing backslashes (a drive's
// root keeps its own). 0 when it has none that fits.
int FullDirectory(const char *directory, char *full, DWORD size)
{
    const DWORD length = GetFullPathNameA(directory, size, full, nullptr);
    if (length == 0 || length >= size)
        return 0;
    std::size_t end = std::strlen(full);
    while (end > 3 && full[end - 1] == '\\')
        full[--end] = '\0';
    return 1;
}

}  // namespace

int JoinPath(char *path, int size, const char *directory, const char *name)
{
    const std::size_t length = std::strlen(directory);
    const char *separator = length > 0 && directory[length - 1] == '\\' ? "" : "\\";
    const int written =
        std::snprintf(path, static_cast<std::size_t>(size), "%s%s%s", directory, separator, name);
    if (written < 0 || written >= size) {
        path[0] = '\0';
        return 0;
    }
    return 1;
}

void ForEachMatchingFile(const char *directory, const char *pattern,
                         void (*action)(const char *path, const char *name, void *context),
                         void *context)
{
    char search[SYSTEM_PATH_SIZE];
    if (!JoinPath(search, sizeof search, directory, pattern))
        return;
    _finddata_t found{};
    const std::intptr_t find = _findfirst(search, &found);
    if (find == -1)
        return;
    do {
        char path[SYSTEM_PATH_SIZE];
        if ((found.attrib & _A_SUBDIR) == 0 && JoinPath(path, sizeof path, directory, found.name)) {
            action(path, found.name, context);
        }
    } while (_findnext(find, &found) == 0);
    _findclose(find);
}

int IsSameDirectory(const char *a, const char *b)
{
    char fullA[MAX_PATH];
    char fullB[MAX_PATH];
    if (!FullDirectory(a, fullA, sizeof fullA) || !FullDirectory(b, fullB, sizeof fullB)) {
        return CompareTextIgnoringCase(a, b) == 0 ? 1 : 0;
    }
    return CompareTextIgnoringCase(fullA, fullB) == 0 ? 1 : 0;
}
