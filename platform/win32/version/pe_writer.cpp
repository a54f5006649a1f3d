#include "platform/win32/version/pe_writer.h"

#include <cstring>
#include <string>

#include "platform/win32/version/le_bytes.h"
#include "platform/win32/version/pe_resource.h"

namespace win32::pe {
namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kPeHeaderAt = 0x80;
constexpr std::uint32_t kHeadersSize = 0x400;

constexpr std::uint32_t AlignUp(std::uint32_t n, std::uint32_t a)
{
    return (n + a - 1) & ~(a - 1);
}

struct SectionSpec {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t characteristics;
    std::uint32_t rva = 0;
    std::uint32_t rawOffset = 0;
};

// The entry point: DllMain returns TRUE, an application's entry returns 0,
// a driver's DriverEntry returns STATUS_SUCCESS.
std::vector<std::uint8_t> EntryCode(const PeImageSpec &spec)
{
    if (spec.dll) {
        if (spec.pe32Plus) {
            return {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};  // mov eax,1; ret
        }
        return {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};  // mov eax,1; ret 12
    }
    if (spec.driver && !spec.pe32Plus) {
        return {0x31, 0xC0, 0xC2, 0x08, 0x00};  // xor eax,eax; ret 8
    }
    return {0x31, 0xC0, 0xC3};  // xor eax,eax; ret
}

// The resource tree with one entry per level (type 16, name 1, language)
// and the version block behind it; `rva` is where the section will lie.
std::vector<std::uint8_t> ResourceSection(const std::vector<std::uint8_t> &block,
                                          std::uint16_t language, std::uint32_t rva)
{
    std::vector<std::uint8_t> out;
    auto directory = [&out](std::uint32_t id, std::uint32_t target) {
        for (int i = 0; i < 3; ++i) {
            le::Put32(out, 0);  // characteristics, time stamp, version
        }
        le::Put16(out, 0);  // named entries
        le::Put16(out, 1);  // id entries
        le::Put32(out, id);
        le::Put32(out, target);
    };
    constexpr std::uint32_t kDirSize = 24;
    directory(RT_VERSION_ID, 0x80000000u | kDirSize);
    directory(1, 0x80000000u | (2 * kDirSize));
    directory(language, 3 * kDirSize);
    std::uint32_t blockAt = 3 * kDirSize + 16;
    le::Put32(out, rva + blockAt);
    le::Put32(out, static_cast<std::uint32_t>(block.size()));
    le::Put32(out, 0);  // code page
    le::Put32(out, 0);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

void PutAt(std::vector<std::uint8_t> &image, std::size_t at, const std::vector<std::uint8_t> &bytes)
{
    std::memcpy(image.data() + at, bytes.data(), bytes.size());
}

}  // namespace

std::vector<std::uint8_t> BuildPeImage(const PeImageSpec &spec)
{
    std::vector<SectionSpec> sections;
    sections.push_back({".text", EntryCode(spec), 0x60000020});
    if (!spec.data.empty()) {
        sections.push_back({".data", spec.data, 0xC0000040});
    }
    std::uint32_t rva = kSectionAlignment;
    std::uint32_t raw = kHeadersSize;
    for (SectionSpec &s : sections) {
        s.rva = rva;
        s.rawOffset = raw;
        rva += AlignUp(static_cast<std::uint32_t>(s.bytes.size()), kSectionAlignment);
        raw += AlignUp(static_cast<std::uint32_t>(s.bytes.size()), kFileAlignment);
    }
    std::uint32_t resourceRva = 0;
    std::uint32_t resourceSize = 0;
    if (spec.version) {
        std::vector<std::uint8_t> block = win32::version::BuildVersionResource(*spec.version);
        SectionSpec rsrc{".rsrc", ResourceSection(block, spec.version->language, rva), 0x40000040,
                         rva, raw};
        resourceRva = rva;
        resourceSize = static_cast<std::uint32_t>(rsrc.bytes.size());
        rva += AlignUp(resourceSize, kSectionAlignment);
        raw += AlignUp(resourceSize, kFileAlignment);
        sections.push_back(std::move(rsrc));
    }
    const std::uint32_t imageSize = rva;
    std::vector<std::uint8_t> image(raw, 0);

    // DOS header and a stub text; the stub is never run on our machine.
    image[0] = 'M';
    image[1] = 'Z';
    le::Set16(&image[2], 0x90);
    le::Set16(&image[4], 3);
    le::Set16(&image[8], 4);
    le::Set16(&image[0x18], 0x40);
    le::Set32(&image[0x3C], kPeHeaderAt);
    const char stub[] = "This program cannot be run in DOS mode.\r\n$";
    std::memcpy(&image[0x4E], stub, sizeof(stub) - 1);

    std::uint8_t *pe = &image[kPeHeaderAt];
    std::memcpy(pe, "PE\0\0", 4);
    const std::uint16_t optionalSize = spec.pe32Plus ? 240 : 224;
    std::uint16_t characteristics = 0x0002;  // executable image
    characteristics |= spec.pe32Plus ? 0x0020 : 0x0100;  // large address aware / 32-bit machine
    if (spec.dll) {
        characteristics |= 0x2000;
    }
    le::Set16(pe + 4, spec.pe32Plus ? 0x8664 : 0x014C);
    le::Set16(pe + 6, static_cast<std::uint32_t>(sections.size()));
    le::Set32(pe + 8, spec.timeDateStamp);
    le::Set16(pe + 20, optionalSize);
    le::Set16(pe + 22, characteristics);

    std::uint8_t *opt = pe + 24;
    std::uint32_t initialised = 0;
    for (std::size_t i = 1; i < sections.size(); ++i) {
        initialised += AlignUp(static_cast<std::uint32_t>(sections[i].bytes.size()), kFileAlignment);
    }
    le::Set16(opt + 0, spec.pe32Plus ? 0x20B : 0x10B);
    opt[2] = 6;  // linker version 6.0
    le::Set32(opt + 4, kFileAlignment);  // size of code
    le::Set32(opt + 8, initialised);
    le::Set32(opt + 16, sections[0].rva);  // entry point
    le::Set32(opt + 20, sections[0].rva);  // base of code
    std::uint64_t imageBase = spec.dll ? 0x10000000 : (spec.driver ? 0x10000 : 0x400000);
    if (spec.pe32Plus) {
        le::Set64(opt + 24, spec.dll ? 0x180000000ull : 0x140000000ull);
    } else {
        le::Set32(opt + 24, sections.size() > 1 ? sections[1].rva : 0);  // base of data
        le::Set32(opt + 28, static_cast<std::uint32_t>(imageBase));
    }
    le::Set32(opt + 32, kSectionAlignment);
    le::Set32(opt + 36, kFileAlignment);
    le::Set16(opt + 40, 4);  // operating system 4.0
    le::Set16(opt + 48, 4);  // subsystem 4.0
    le::Set32(opt + 56, imageSize);
    le::Set32(opt + 60, kHeadersSize);
    le::Set16(opt + 68, spec.driver ? 1 : 2);  // native or Windows GUI
    std::size_t directories = 0;
    if (spec.pe32Plus) {
        le::Set64(opt + 72, 0x100000);
        le::Set64(opt + 80, 0x1000);
        le::Set64(opt + 88, 0x100000);
        le::Set64(opt + 96, 0x1000);
        le::Set32(opt + 108, 16);
        directories = 112;
    } else {
        le::Set32(opt + 72, 0x100000);
        le::Set32(opt + 76, 0x1000);
        le::Set32(opt + 80, 0x100000);
        le::Set32(opt + 84, 0x1000);
        le::Set32(opt + 92, 16);
        directories = 96;
    }
    le::Set32(opt + directories + 16, resourceRva);
    le::Set32(opt + directories + 20, resourceSize);

    std::uint8_t *table = opt + optionalSize;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionSpec &s = sections[i];
        std::uint8_t *h = table + i * 40;
        std::memcpy(h, s.name, std::strlen(s.name));
        le::Set32(h + 8, static_cast<std::uint32_t>(s.bytes.size()));
        le::Set32(h + 12, s.rva);
        le::Set32(h + 16, AlignUp(static_cast<std::uint32_t>(s.bytes.size()), kFileAlignment));
        le::Set32(h + 20, s.rawOffset);
        le::Set32(h + 36, s.characteristics);
        PutAt(image, s.rawOffset, s.bytes);
    }
    return image;
}

}  // namespace win32::pe
