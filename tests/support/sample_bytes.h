// Reproducible sample contents of three kinds, for tests and benchmarks of
// compression: text, something shaped like an executable, and noise. The
// same seed always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jex::test {

// A small, fast generator (xorshift64*); never returns the same stream for
// different seeds.
class SampleRandom {
public:
    explicit SampleRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }

private:
    std::uint64_t state_;
};

// Lines of words drawn from a small vocabulary, as a README or an INI file.
inline std::vector<std::uint8_t> SampleText(std::size_t size, std::uint64_t seed = 1)
{
    static const char *const kWords[] = {
        "the", "adapter", "driver", "install", "directory", "file", "version", "setup",
        "disk", "RAID", "array", "message", "reply", "frame", "of", "and", "to", "a",
        "Windows", "system", "service", "[Main]", "Version=2.31", "key", "value", "error"};
    SampleRandom rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(size + 16);
    unsigned column = 0;
    while (out.size() < size) {
        const char *word = kWords[rng.Next() % (sizeof(kWords) / sizeof(kWords[0]))];
        while (*word != '\0') {
            out.push_back(static_cast<std::uint8_t>(*word++));
            ++column;
        }
        if (column > 60 + rng.Next() % 16) {
            out.push_back('\r');
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
            ++column;
        }
    }
    out.resize(size);
    return out;
}

// Something shaped like a program file: runs of zeros, small numbers in
// 32-bit words, repeated instruction-like byte patterns with varying
// operands, and name tables.
inline std::vector<std::uint8_t> SampleExecutable(std::size_t size, std::uint64_t seed = 2)
{
    static const std::uint8_t kCode[][6] = {
        {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}, {0x8B, 0x45, 0x08, 0x50, 0xE8, 0x00},
        {0x89, 0x45, 0xFC, 0x33, 0xC0, 0xC3}, {0x6A, 0x00, 0xFF, 0x15, 0x00, 0x10},
        {0x85, 0xC0, 0x74, 0x05, 0x8B, 0x4D}, {0x5D, 0xC2, 0x04, 0x00, 0xCC, 0xCC}};
    static const char *const kNames[] = {"LZOpenFileA", "CopyLZFile", "RegOpenKeyExA",
                                         "GetPrivateProfileStringA", "MessageBoxA",
                                         "KERNEL32.dll", "USER32.dll"};
    SampleRandom rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(size + 64);
    while (out.size() < size) {
        std::uint32_t kind = rng.Next() % 10;
        if (kind < 5) {
            for (int i = 0; i < 4; ++i) {
                const std::uint8_t *op = kCode[rng.Next() % 6];
                out.insert(out.end(), op, op + 6);
                out.push_back(static_cast<std::uint8_t>(rng.Next()));
            }
        } else if (kind < 7) {
            std::uint32_t value = rng.Next() % 4096;
            for (int i = 0; i < 4; ++i) {
                out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        } else if (kind < 9) {
            out.insert(out.end(), 8 + rng.Next() % 56, 0);
        } else {
            const char *name = kNames[rng.Next() % (sizeof(kNames) / sizeof(kNames[0]))];
            while (*name != '\0') {
                out.push_back(static_cast<std::uint8_t>(*name++));
            }
            out.push_back(0);
        }
    }
    out.resize(size);
    return out;
}

// Bytes no compressor can shrink.
inline std::vector<std::uint8_t> SampleNoise(std::size_t size, std::uint64_t seed = 3)
{
    SampleRandom rng(seed);
    std::vector<std::uint8_t> out(size);
    for (std::uint8_t &b : out) {
        b = static_cast<std::uint8_t>(rng.Next());
    }
    return out;
}

}  // namespace jex::test
