// wsprintfA. The format is read here rather than handed to vsnprintf: "%lu"
// and "%ld" take a 32-bit DWORD or LONG in Win32 code, which the host's C
// library would read as a 64-bit long.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/win32/user32/winuser.h"

namespace {

constexpr std::size_t kLimit = 1024;  // characters written, NUL included

}  // namespace

int wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    if (buffer == nullptr || format == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    std::string out;
    for (const char *p = format; *p != '\0' && out.size() < kLimit; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        std::string spec = "%";
        ++p;
        while (*p == '-' || *p == '0' || *p == '#') {
            spec.push_back(*p++);
        }
        while (*p >= '0' && *p <= '9') {
            spec.push_back(*p++);
        }
        if (*p == '.') {
            spec.push_back(*p++);
            while (*p >= '0' && *p <= '9') {
                spec.push_back(*p++);
            }
        }
        while (*p == 'l' || *p == 'h') {
            ++p;  // every number is 32 bits
        }
        char piece[kLimit + 1];
        switch (*p) {
        case 'd':
        case 'i': std::snprintf(piece, sizeof piece, (spec + "d").c_str(), va_arg(args, int)); break;
        case 'u':
        case 'x':
        case 'X': std::snprintf(piece, sizeof piece, (spec + *p).c_str(), va_arg(args, unsigned int)); break;
        case 'c': std::snprintf(piece, sizeof piece, (spec + "c").c_str(), va_arg(args, int)); break;
        case 's': {
            const char *text = va_arg(args, const char *);
            std::snprintf(piece, sizeof piece, (spec + "s").c_str(), text == nullptr ? "(null)" : text);
            break;
        }
        case '%': piece[0] = '%'; piece[1] = '\0'; break;
        case '\0': --p; piece[0] = '\0'; break;
        default: std::snprintf(piece, sizeof piece, "%c", *p); break;  // unknown: the letter itself
        }
        out += piece;
    }
    va_end(args);
    if (out.size() > kLimit - 1) {
        out.resize(kLimit - 1);
    }
    out.copy(buffer, out.size());
    buffer[out.size()] = '\0';
    return static_cast<int>(out.size());
}
