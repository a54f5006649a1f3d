#include "platform/win32/version/pe_resource.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/kernel32/io.h"
#include "platform/win32/version/le_bytes.h"

namespace win32::pe {

bool MemorySource::ReadAt(std::uint64_t offset, void *buffer, std::size_t count) const
{
    if (offset > size_ || count > size_ - offset) {
        return false;
    }
    if (count == 0) {
        return true;  // the buffer of an empty read may be null
    }
    std::memcpy(buffer, data_ + offset, count);
    return true;
}

FileSource::FileSource(int fd) : fd_(fd)
{
    long end = _lseek(fd, 0, SEEK_END);
    size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool FileSource::ReadAt(std::uint64_t offset, void *buffer, std::size_t count) const
{
    if (offset > size_ || count > size_ - offset || count > 0x7FFFFFFF) {
        return false;
    }
    if (_lseek(fd_, static_cast<long>(offset), SEEK_SET) != static_cast<long>(offset)) {
        return false;
    }
    return _read(fd_, buffer, static_cast<unsigned int>(count)) == static_cast<int>(count);
}

namespace {

constexpr std::uint16_t kMz = 0x5A4D;
constexpr std::uint32_t kPeSignature = 0x00004550;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr unsigned kResourceDirectoryIndex = 2;
constexpr unsigned kMaxSections = 96;  // the loader's limit
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

class Image {
public:
    explicit Image(const ByteSource &file) : file_(file) {}

    PeStatus Load(std::uint32_t &resourceRva, std::uint32_t &resourceSize);
    // The file offset of `count` bytes at `rva`, all inside one section's raw
    // data; false when they are not.
    bool RvaToOffset(std::uint32_t rva, std::uint32_t count, std::uint64_t &offset) const;
    bool ReadRva(std::uint32_t rva, void *buffer, std::uint32_t count) const
    {
        std::uint64_t offset = 0;
        return RvaToOffset(rva, count, offset) && file_.ReadAt(offset, buffer, count);
    }

private:
    const ByteSource &file_;
    std::vector<Section> sections_;
};

PeStatus Image::Load(std::uint32_t &resourceRva, std::uint32_t &resourceSize)
{
    std::uint8_t dos[64];
    if (!file_.ReadAt(0, dos, sizeof(dos)) || le::Get16(dos) != kMz) {
        return PeStatus::NotPe;
    }
    std::uint32_t peAt = le::Get32(dos + 0x3C);
    std::uint8_t pe[24];
    if (!file_.ReadAt(peAt, pe, sizeof(pe)) || le::Get32(pe) != kPeSignature) {
        return PeStatus::NotPe;
    }
    unsigned sectionCount = le::Get16(pe + 6);
    unsigned optionalSize = le::Get16(pe + 20);
    std::uint64_t optionalAt = std::uint64_t{peAt} + sizeof(pe);
    if (sectionCount > kMaxSections || optionalSize < 2) {
        return PeStatus::Malformed;
    }
    std::vector<std::uint8_t> optional(optionalSize);
    if (!file_.ReadAt(optionalAt, optional.data(), optional.size())) {
        return PeStatus::Malformed;
    }
    std::size_t countAt = 0;
    switch (le::Get16(optional.data())) {
    case kMagicPe32: countAt = 92; break;
    case kMagicPe32Plus: countAt = 108; break;
    default: return PeStatus::Malformed;
    }
    std::size_t directoriesAt = countAt + 4;
    if (optional.size() < directoriesAt) {
        return PeStatus::Malformed;
    }
    std::uint32_t directoryCount = le::Get32(optional.data() + countAt);
    std::size_t resourceAt = directoriesAt + kResourceDirectoryIndex * 8;
    if (directoryCount <= kResourceDirectoryIndex) {
        resourceRva = resourceSize = 0;
    } else if (optional.size() < resourceAt + 8) {
        return PeStatus::Malformed;
    } else {
        resourceRva = le::Get32(optional.data() + resourceAt);
        resourceSize = le::Get32(optional.data() + resourceAt + 4);
        if (std::uint64_t{resourceRva} + resourceSize > 0xFFFFFFFFu) {
            return PeStatus::Malformed;
        }
    }

    std::vector<std::uint8_t> table(sectionCount * kSectionHeaderSize);
    if (!file_.ReadAt(optionalAt + optionalSize, table.data(), table.size())) {
        return PeStatus::Malformed;
    }
    for (unsigned i = 0; i < sectionCount; ++i) {
        const std::uint8_t *s = table.data() + i * kSectionHeaderSize;
        sections_.push_back(Section{.virtualAddress = le::Get32(s + 12),
                                    .virtualSize = le::Get32(s + 8),
                                    .rawSize = le::Get32(s + 16),
                                    .rawOffset = le::Get32(s + 20)});
    }
    return PeStatus::Ok;
}

bool Image::RvaToOffset(std::uint32_t rva, std::uint32_t count, std::uint64_t &offset) const
{
    for (const Section &s : sections_) {
        if (rva < s.virtualAddress) {
            continue;
        }
        std::uint64_t into = rva - s.virtualAddress;
        // Only bytes the file holds: beyond its raw data a section is zeros
        // in memory, which no resource directory may rely on.
        if (into + count <= s.rawSize) {
            offset = std::uint64_t{s.rawOffset} + into;
            return true;
        }
    }
    return false;
}

// Reads one directory of the resource tree at `at` (an offset from the
// tree's start) and picks the entry with id `id`, or the first entry when
// `id` is kAnyEntry. The entry's target offset and whether it is a
// subdirectory come back.
constexpr std::uint32_t kAnyEntry = 0xFFFFFFFFu;

PeStatus PickEntry(const Image &image, std::uint32_t treeRva, std::uint32_t treeSize,
                   std::uint32_t at, std::uint32_t id, std::uint32_t &target, bool &subdirectory)
{
    if (at > treeSize || treeSize - at < kDirectoryHeaderSize) {
        return PeStatus::Malformed;
    }
    std::uint8_t header[kDirectoryHeaderSize];
    if (!image.ReadRva(treeRva + at, header, sizeof(header))) {
        return PeStatus::Malformed;
    }
    std::uint32_t named = le::Get16(header + 12);
    std::uint32_t ids = le::Get16(header + 14);
    std::uint32_t count = named + ids;
    std::uint64_t entriesEnd = std::uint64_t{at} + kDirectoryHeaderSize + count * kDirectoryEntrySize;
    if (entriesEnd > treeSize) {
        return PeStatus::Malformed;
    }
    std::vector<std::uint8_t> entries(count * kDirectoryEntrySize);
    if (count > 0 && !image.ReadRva(treeRva + at + kDirectoryHeaderSize, entries.data(),
                                    static_cast<std::uint32_t>(entries.size()))) {
        return PeStatus::Malformed;
    }
    // Named entries come first; an id is looked for among the id entries only.
    for (std::uint32_t i = (id == kAnyEntry ? 0 : named); i < count; ++i) {
        const std::uint8_t *e = entries.data() + i * kDirectoryEntrySize;
        if (id != kAnyEntry && le::Get32(e) != id) {
            continue;
        }
        std::uint32_t offset = le::Get32(e + 4);
        subdirectory = (offset & kSubdirectoryBit) != 0;
        target = offset & ~kSubdirectoryBit;
        return PeStatus::Ok;
    }
    return PeStatus::NotFound;
}

}  // namespace

PeStatus ReadResource(const ByteSource &file, std::uint32_t type, std::vector<std::uint8_t> &data)
{
    Image image(file);
    std::uint32_t treeRva = 0;
    std::uint32_t treeSize = 0;
    PeStatus status = image.Load(treeRva, treeSize);
    if (status != PeStatus::Ok) {
        return status;
    }
    if (treeRva == 0 || treeSize == 0) {
        return PeStatus::NotFound;
    }
    // Type, then name, then language; the first two must lead to
    // subdirectories and the last to a data entry. Three fixed levels, so a
    // directory that points back at itself cannot loop.
    std::uint32_t at = 0;
    for (int level = 0; level < 3; ++level) {
        bool subdirectory = false;
        status = PickEntry(image, treeRva, treeSize, at, level == 0 ? type : kAnyEntry, at,
                           subdirectory);
        if (status != PeStatus::Ok) {
            return status;
        }
        if (subdirectory != (level < 2)) {
            return PeStatus::Malformed;
        }
    }
    std::uint8_t entry[16];
    if (at > treeSize || treeSize - at < sizeof(entry) ||
        !image.ReadRva(treeRva + at, entry, sizeof(entry))) {
        return PeStatus::Malformed;
    }
    std::uint32_t dataRva = le::Get32(entry);
    std::uint32_t dataSize = le::Get32(entry + 4);
    if (dataSize == 0 || dataSize > kMaxResourceSize) {
        return PeStatus::Malformed;
    }
    data.resize(dataSize);
    if (!image.ReadRva(dataRva, data.data(), dataSize)) {
        data.clear();
        return PeStatus::Malformed;
    }
    return PeStatus::Ok;
}

}  // namespace win32::pe
