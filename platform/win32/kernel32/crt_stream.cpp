// Streams of the Windows C runtime, as host FILE streams (fopencookie) whose
// bytes go through _open/_read/_write/_lseek/_close, so every rule of the
// machine (paths, read-only, held files, full drive) holds for them too.
//
// Text mode translates as the Windows runtime does: "\n" is written as
// "\r\n"; on reading "\r\n" becomes "\n" (a lone CR stays), and a Ctrl-Z
// ends the input. Seeking a text stream works on raw file offsets, as the
// Windows runtime's ftell and fseek do.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/kernel32/io.h"

namespace {

struct Stream {
    int fd = -1;
    bool text = true;
    bool ended = false;      // Ctrl-Z seen
    bool pendingCr = false;  // a CR read at the end of the last chunk
};

ssize_t StreamRead(void *cookie, char *buffer, size_t size)
{
    auto *s = static_cast<Stream *>(cookie);
    if (!s->text) {
        int n = _read(s->fd, buffer, static_cast<unsigned>(size));
        return n;
    }
    if (s->ended || size == 0) return 0;
    size_t out = 0;
    char raw[4096];
    while (out == 0) {
        const size_t want = std::min(sizeof raw, size);
        int n = _read(s->fd, raw, static_cast<unsigned>(want));
        if (n < 0) return -1;
        if (n == 0) {
            if (s->pendingCr) {
                buffer[out++] = '\r';
                s->pendingCr = false;
            }
            return static_cast<ssize_t>(out);
        }
        for (int i = 0; i < n; ++i) {
            char c = raw[i];
            if (s->pendingCr) {
                s->pendingCr = false;
                if (c != '\n') buffer[out++] = '\r';
            }
            if (c == 0x1A) {
                s->ended = true;
                return static_cast<ssize_t>(out);
            }
            if (c == '\r') {
                s->pendingCr = true;
                continue;
            }
            // Every raw byte gives at most one byte (a pending CR joins the
            // next), so `out` never passes `want`.
            buffer[out++] = c;
        }
    }
    return static_cast<ssize_t>(out);
}

ssize_t StreamWrite(void *cookie, const char *buffer, size_t size)
{
    auto *s = static_cast<Stream *>(cookie);
    if (!s->text) {
        int n = _write(s->fd, buffer, static_cast<unsigned>(size));
        return n < 0 ? -1 : n;
    }
    std::string raw;
    raw.reserve(size + size / 8);
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i] == '\n') raw += '\r';
        raw += buffer[i];
    }
    int n = _write(s->fd, raw.data(), static_cast<unsigned>(raw.size()));
    return n < 0 ? -1 : static_cast<ssize_t>(size);
}

int StreamSeek(void *cookie, off64_t *offset, int whence)
{
    auto *s = static_cast<Stream *>(cookie);
    long pos = _lseek(s->fd, static_cast<long>(*offset), whence);
    if (pos < 0) return -1;
    s->ended = false;
    s->pendingCr = false;
    *offset = pos;
    return 0;
}

int StreamClose(void *cookie)
{
    auto *s = static_cast<Stream *>(cookie);
    int r = _close(s->fd);
    delete s;
    return r;
}

}  // namespace

FILE *_fsopen(const char *path, const char *mode, int)
{
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = _O_RDONLY; break;
    case 'w': flags = _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    case 'a': flags = _O_WRONLY | _O_CREAT | _O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    bool text = true;
    for (const char *m = mode + 1; *m != '\0'; ++m) {
        if (*m == '+') flags = (flags & ~(_O_RDONLY | _O_WRONLY)) | _O_RDWR;
        else if (*m == 'b') text = false;
        else if (*m == 't') text = true;
    }
    int fd = _open(path, flags, 0);
    if (fd < 0) return nullptr;
    auto *s = new Stream{fd, text};
    cookie_io_functions_t io{StreamRead, StreamWrite, StreamSeek, StreamClose};
    // The host stream's own mode only decides which directions it allows.
    const char *hostMode = (flags & _O_RDWR) ? (mode[0] == 'a' ? "a+" : "r+") : (mode[0] == 'r' ? "r" : mode[0] == 'a' ? "a" : "w");
    FILE *f = fopencookie(s, hostMode, io);
    if (f == nullptr) {
        _close(fd);
        delete s;
        errno = ENOMEM;
    }
    return f;
}
