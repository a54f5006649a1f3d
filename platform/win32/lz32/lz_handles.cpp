// The LZ32 entry points and their handle table. Handles of compressed files
// index a fixed table; any other handle is taken as a file handle of the C
// runtime layer.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/win32/kernel32/io.h"
#include "platform/win32/lz32/lzexpand.h"
#include "platform/win32/lz32/szdd_reader.h"

namespace {

struct LzSlot {
    int fd = -1;
    std::unique_ptr<win32::lz::SzddReader> reader;
};

LzSlot gSlots[MAX_LZSTATES];

bool IsLzHandle(INT handle)
{
    return handle >= LZ_MIN_HANDLE && handle < LZ_MIN_HANDLE + MAX_LZSTATES;
}

// The slot of an open LZ handle, or nullptr.
LzSlot *SlotOf(INT handle)
{
    if (!IsLzHandle(handle)) {
        return nullptr;
    }
    LzSlot &slot = gSlots[handle - LZ_MIN_HANDLE];
    return slot.reader ? &slot : nullptr;
}

bool IsOpenFile(INT fd)
{
    return fd >= 0 && _lseek(fd, 0, SEEK_CUR) >= 0;
}

INT LzErrorOf(win32::lz::ReadStatus status)
{
    return status == win32::lz::ReadStatus::End ? 0 : LZERROR_READ;
}

// Writes all of `size` bytes; false when the target takes fewer.
bool WriteAll(INT dest, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    while (size > 0) {
        unsigned int n = size > 0x40000000 ? 0x40000000u : static_cast<unsigned int>(size);
        int written = _write(dest, bytes, n);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

LONG CopyPlain(INT source, INT dest)
{
    static constexpr unsigned kChunk = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kChunk]);
    if (!buffer) {
        return LZERROR_GLOBALLOC;
    }
    LONG total = 0;
    for (;;) {
        int got = _read(source, buffer.get(), kChunk);
        if (got < 0) {
            return LZERROR_READ;
        }
        if (got == 0) {
            return total;
        }
        if (!WriteAll(dest, buffer.get(), static_cast<std::size_t>(got))) {
            return LZERROR_WRITE;
        }
        total += got;
    }
}

LONG CopyExpanded(win32::lz::SzddReader &reader, INT dest)
{
    LONG total = 0;
    for (;;) {
        const std::uint8_t *data = nullptr;
        std::size_t size = 0;
        win32::lz::ReadStatus status = reader.Next(data, size);
        if (status != win32::lz::ReadStatus::Ok) {
            return status == win32::lz::ReadStatus::End ? total : LZERROR_READ;
        }
        if (!WriteAll(dest, data, size)) {
            return LZERROR_WRITE;
        }
        total += static_cast<LONG>(size);
    }
}

}  // namespace

INT LZInit(INT source)
{
    if (IsLzHandle(source) || !IsOpenFile(source)) {
        return LZERROR_BADINHANDLE;
    }
    if (_lseek(source, 0, SEEK_SET) != 0) {
        return LZERROR_BADINHANDLE;
    }
    std::uint8_t bytes[win32::lz::kSzddHeaderSize];
    int got = _read(source, bytes, sizeof(bytes));
    if (got < 0) {
        return LZERROR_READ;
    }
    win32::lz::SzddHeader header{};
    switch (win32::lz::ParseSzddHeader(bytes, static_cast<std::size_t>(got), header)) {
    case win32::lz::HeaderKind::Plain:
        return _lseek(source, 0, SEEK_SET) == 0 ? source : LZERROR_READ;
    case win32::lz::HeaderKind::Truncated: return LZERROR_READ;
    case win32::lz::HeaderKind::Szdd: break;
    }
    if (header.mode != win32::lz::kSzddModeA) {
        return LZERROR_UNKNOWNALG;
    }
    for (int i = 0; i < MAX_LZSTATES; ++i) {
        if (!gSlots[i].reader) {
            auto *reader = new (std::nothrow) win32::lz::SzddReader(
                source, static_cast<long>(win32::lz::kSzddHeaderSize), header);
            if (reader == nullptr) {
                return LZERROR_GLOBALLOC;
            }
            gSlots[i].reader.reset(reader);
            gSlots[i].fd = source;
            return LZ_MIN_HANDLE + i;
        }
    }
    return LZERROR_GLOBALLOC;
}

INT LZOpenFileA(LPSTR fileName, LPOFSTRUCT reOpenBuf, WORD style)
{
    HFILE fd = OpenFile(fileName, reOpenBuf, style);
    if (fd == HFILE_ERROR) {
        return LZERROR_BADINHANDLE;
    }
    // Only a file opened for reading is examined; the share bits do not count.
    if ((style & ~0x70u) != OF_READ) {
        return fd;
    }
    INT handle = LZInit(fd);
    if (handle < 0) {
        _close(fd);
    }
    return handle;
}

INT LZRead(INT file, CHAR *buffer, INT count)
{
    if (count < 0) {
        return LZERROR_BADVALUE;
    }
    if (LzSlot *slot = SlotOf(file)) {
        std::size_t done = 0;
        win32::lz::ReadStatus status =
            slot->reader->Read(buffer, static_cast<std::size_t>(count), done);
        return status == win32::lz::ReadStatus::Ok ? static_cast<INT>(done) : LzErrorOf(status);
    }
    if (IsLzHandle(file) || !IsOpenFile(file)) {
        return LZERROR_BADINHANDLE;
    }
    int got = _read(file, buffer, static_cast<unsigned int>(count));
    return got < 0 ? LZERROR_READ : got;
}

LONG LZSeek(INT file, LONG offset, INT origin)
{
    if (LzSlot *slot = SlotOf(file)) {
        win32::lz::SzddReader &reader = *slot->reader;
        long long base = 0;
        switch (origin) {
        case 0: base = 0; break;
        case 1: base = reader.Position(); break;
        case 2: base = reader.ExpandedSize(); break;
        default: return LZERROR_BADVALUE;
        }
        long long target = base + offset;
        if (target < 0 || target > reader.ExpandedSize()) {
            return LZERROR_BADVALUE;
        }
        win32::lz::ReadStatus status = reader.SeekTo(static_cast<std::uint32_t>(target));
        if (status != win32::lz::ReadStatus::Ok) {
            return LZERROR_READ;
        }
        return static_cast<LONG>(target);
    }
    if (IsLzHandle(file) || !IsOpenFile(file)) {
        return LZERROR_BADINHANDLE;
    }
    if (origin < 0 || origin > 2) {
        return LZERROR_BADVALUE;
    }
    long pos = _lseek(file, offset, origin);
    return pos < 0 ? LZERROR_BADVALUE : static_cast<LONG>(pos);
}

LONG LZCopy(INT source, INT dest)
{
    if (IsLzHandle(dest) || !IsOpenFile(dest)) {
        return LZERROR_BADOUTHANDLE;
    }
    if (LzSlot *slot = SlotOf(source)) {
        return CopyExpanded(*slot->reader, dest);
    }
    if (IsLzHandle(source) || !IsOpenFile(source)) {
        return LZERROR_BADINHANDLE;
    }
    // A plain handle: examine it as LZInit does, expand, and give the file
    // back to the caller afterwards.
    INT handle = LZInit(source);
    if (handle < 0) {
        return handle;
    }
    if (handle == source) {
        return CopyPlain(source, dest);
    }
    LzSlot &slot = gSlots[handle - LZ_MIN_HANDLE];
    LONG result = CopyExpanded(*slot.reader, dest);
    slot.reader.reset();
    slot.fd = -1;
    return result;
}

LONG CopyLZFile(INT source, INT dest)
{
    return LZCopy(source, dest);
}

void LZClose(INT file)
{
    if (LzSlot *slot = SlotOf(file)) {
        _close(slot->fd);
        slot->reader.reset();
        slot->fd = -1;
        return;
    }
    if (!IsLzHandle(file) && file >= 0) {
        _close(file);
    }
}
