// Finding a resource in a PE32 or PE32+ file without loading it: the DOS
// header, the PE headers, the section table and the three levels of the
// resource directory (type, name, language) are read field by field, each
// read checked against the file's size, so a malformed or hostile file is
// answered with a status, never read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace win32::pe {

// Bytes of a file, read at offsets.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly `count` bytes at `offset`; false when they are not there.
    virtual bool ReadAt(std::uint64_t offset, void *buffer, std::size_t count) const = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void *buffer, std::size_t count) const override;

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

// A file of the C runtime layer (kernel32/io.h), open for reading.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd);
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void *buffer, std::size_t count) const override;

private:
    int fd_;
    std::uint64_t size_ = 0;
};

enum class PeStatus {
    Ok,
    NotPe,       // no MZ header or no PE signature
    Malformed,   // a header, table or directory lies outside the file or contradicts itself
    NotFound,    // a well-formed file without the resource
};

inline constexpr std::uint32_t RT_VERSION_ID = 16;

// Largest resource FindResource hands out, a bound against forged sizes.
inline constexpr std::uint32_t kMaxResourceSize = 1u << 20;

// Finds the first resource of type `type` (its first name and first
// language, as the loader does for version resources) and reads its bytes.
PeStatus ReadResource(const ByteSource &file, std::uint32_t type, std::vector<std::uint8_t> &data);

}  // namespace win32::pe
