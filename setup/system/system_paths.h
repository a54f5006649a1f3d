// Paths built by the system steps.
#pragma once

// A directory text, a backslash and a file name or pattern.
inline constexpr int SYSTEM_PATH_SIZE = 128 + 1 + 128;

// Writes `directory` + "\" + `name` into `path` (`size` bytes), adding the
// backslash only when `directory` does not already end with one. Returns 1
// when it fitted; 0 when it would not, and `path` is then empty.
int JoinPath(char *path, int size, const char *directory, const char *name);

// Calls `action` for every file (not directory) of `directory` whose name
// matches `pattern` (DOS wildcards), with its full path, its name and
// `context`. Names whose path would not fit SYSTEM_PATH_SIZE are passed over.
void ForEachMatchingFile(const char *directory, const char *pattern,
                         void (*action)(const char *path, const char *name, void *context),
                         void *context);

// 1 when the two directory texts name the same directory: compared as full
// paths, ignoring case, with "." and ".." resolved and trailing
// backslashes dropped.
int IsSameDirectory(const char *a, const char *b);
