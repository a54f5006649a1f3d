#include "setup/engine/profile_text.h"

namespace {

int FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

}  // namespace

int CompareTextIgnoringCase(const char *a, const char *b)
{
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    while (*x != '\0' && FoldAscii(*x) == FoldAscii(*y)) {
        ++x;
        ++y;
    }
    return FoldAscii(*x) - FoldAscii(*y);
}

int CopyText(char *target, int size, const char *source)
{
    int i = 0;
    for (; i < size - 1 && source[i] != '\0'; ++i) target[i] = source[i];
    target[i] = '\0';
    return source[i] == '\0' ? 1 : 0;
}
