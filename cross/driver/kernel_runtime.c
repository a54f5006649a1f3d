/* The four memory routines GCC may emit calls to even in freestanding code
 * (structure copies and clears, large initialisers). A kernel-mode driver
 * links no C runtime, and the port driver is its only import, so the image
 * carries its own. Compiled without builtins so that none of the loops
 * below is turned back into a call of itself. */
#include <stddef.h>

void *memcpy(void *destination, const void *source, size_t count)
{
    unsigned char *d = destination;
    const unsigned char *s = source;
    while (count-- != 0) {
        *d++ = *s++;
    }
    return destination;
}

void *memmove(void *destination, const void *source, size_t count)
{
    unsigned char *d = destination;
    const unsigned char *s = source;
    if (d < s) {
        while (count-- != 0) {
            *d++ = *s++;
        }
    } else {
        while (count-- != 0) {
            d[count] = s[count];
        }
    }
    return destination;
}

void *memset(void *destination, int value, size_t count)
{
    unsigned char *d = destination;
    while (count-- != 0) {
        *d++ = (unsigned char)value;
    }
    return destination;
}

int memcmp(const void *left, const void *right, size_t count)
{
    const unsigned char *l = left;
    const unsigned char *r = right;
    for (; count != 0; --count, ++l, ++r) {
        if (*l != *r) {
            return *l < *r ? -1 : 1;
        }
    }
    return 0;
}
