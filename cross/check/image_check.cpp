// Checks of a Windows image that the cross build makes, run on the build
// machine by cross/build.sh:
//
//   image_check checksum FILE [--fix]
//       compares the optional header's CheckSum with the checksum of the
//       file's bytes (the one the NT loader checks for drivers); --fix
//       writes the computed one.
//   image_check signature FILE driver|setup
//       finds the first "jExSiG" in the file, as the installer's scan does,
//       and compares the 81 bytes from there with the deliverable's record.
//
// The file is read whole; every offset taken from it is checked against its
// size before use. Exit status 0 when the check holds, 1 when it does not,
// 2 for bad arguments or an unreadable file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/version_signature.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool ReadFile(const char *path, Bytes &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::uint32_t GetUlong(const Bytes &bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// File offset of the optional header's CheckSum field, or 0 when the file
// is not a PE image.
std::size_t CheckSumOffset(const Bytes &bytes)
{
    constexpr std::size_t kLfanew = 0x3C;
    constexpr std::size_t kFileHeaderBytes = 20;
    constexpr std::size_t kCheckSumInOptional = 64;
    if (bytes.size() < kLfanew + 4 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return 0;
    }
    const std::size_t pe = GetUlong(bytes, kLfanew);
    const std::size_t field = pe + 4 + kFileHeaderBytes + kCheckSumInOptional;
    if (pe > bytes.size() || field + 4 > bytes.size() ||
        std::memcmp(&bytes[pe], "PE\0\0", 4) != 0) {
        return 0;
    }
    return field;
}

// The PE image checksum: the file as 16-bit little-endian words (an odd last
// byte padded with zero) with the CheckSum field left out, added with the
// carries folded back in, plus the file's length.
std::uint32_t ComputeCheckSum(const Bytes &bytes, std::size_t field)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        if (i >= field && i < field + 4) {
            continue;
        }
        std::uint32_t word = bytes[i];
        if (i + 1 < bytes.size()) {
            word |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        }
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + static_cast<std::uint32_t>(bytes.size());
}

int RunCheckSum(const char *path, bool fix)
{
    Bytes bytes;
    if (!ReadFile(path, bytes)) {
        std::fprintf(stderr, "image_check: %s: cannot read\n", path);
        return 2;
    }
    const std::size_t field = CheckSumOffset(bytes);
    if (field == 0) {
        std::fprintf(stderr, "image_check: %s: not a PE image\n", path);
        return 1;
    }
    const std::uint32_t stored = GetUlong(bytes, field);
    const std::uint32_t computed = ComputeCheckSum(bytes, field);
    if (stored == computed) {
        std::printf("0x%08X (correct)\n", computed);
        return 0;
    }
    if (!fix) {
        std::printf("0x%08X stored, 0x%08X computed\n", stored, computed);
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        bytes[field + i] = static_cast<std::uint8_t>(computed >> (8 * i));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "image_check: %s: cannot write\n", path);
        return 2;
    }
    std::printf("0x%08X (written)\n", computed);
    return 0;
}

int RunSignature(const char *path, const std::string &which)
{
    const VERSION_SIGNATURE *expected = which == "driver"  ? &GlobalDriverSignature
                                        : which == "setup" ? &GlobalSetupSignature
                                                           : nullptr;
    if (expected == nullptr) {
        std::fprintf(stderr, "image_check: signature: name driver or setup, not \"%s\"\n",
                     which.c_str());
        return 2;
    }
    Bytes bytes;
    if (!ReadFile(path, bytes)) {
        std::fprintf(stderr, "image_check: %s: cannot read\n", path);
        return 2;
    }
    std::size_t at = 0;
    for (; at + VERSION_SIGNATURE_MAGIC_SIZE <= bytes.size(); ++at) {
        if (std::memcmp(&bytes[at], VERSION_SIGNATURE_MAGIC, VERSION_SIGNATURE_MAGIC_SIZE) == 0) {
            break;
        }
    }
    if (at + VERSION_SIGNATURE_MAGIC_SIZE > bytes.size()) {
        std::printf("no \"jExSiG\" in the file\n");
        return 1;
    }
    if (at + VERSION_SIGNATURE_SIZE > bytes.size() ||
        std::memcmp(&bytes[at], expected, VERSION_SIGNATURE_SIZE) != 0) {
        std::printf("the first \"jExSiG\" (file offset 0x%zX) does not start the %s record\n", at,
                    which.c_str());
        return 1;
    }
    char version[VERSION_TEXT_SIZE];
    FormatVersionText(&bytes[at], version);
    std::printf("file offset 0x%zX: version %s, \"%s\"\n", at, version, expected->Description);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "checksum" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--fix"))) {
        return RunCheckSum(argv[2], argc == 4);
    }
    if (command == "signature" && argc == 4) {
        return RunSignature(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: image_check checksum FILE [--fix]\n"
                         "       image_check signature FILE driver|setup\n");
    return 2;
}
