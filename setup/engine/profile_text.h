// Text helpers shared by the readers of profile files and version texts.
#pragma once

// What GetPrivateProfileStringA gives for a missing key: every profile read
// of the installer passes it as the default text.
inline constexpr const char NO_ENTRY[] = "NO ENTRY";

// Compares two NUL-terminated texts character by character with the ASCII
// letters folded to lower case. Returns a negative number, 0 or a positive
// number as `a` sorts before, equal to or after `b`.
int CompareTextIgnoringCase(const char *a, const char *b);

// True when `text` is the missing-key default "NO ENTRY", in any case.
inline bool IsNoEntry(const char *text)
{
    return CompareTextIgnoringCase(text, NO_ENTRY) == 0;
}

// Copies at most `size` - 1 characters of `source` into `target` and ends
// it with a NUL; `size` must be at least 1. Returns 1 when the whole text
// fitted, 0 when it was cut.
int CopyText(char *target, int size, const char *source);
