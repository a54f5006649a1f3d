// A scratch file for fuzz targets that exercise calls taking a path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace jex::fuzz {

// Creates a unique empty file from a mkstemp pattern ("/tmp/name-XXXXXX").
inline std::string MakeScratchFile(const char *pattern)
{
    std::string name = pattern;
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        std::abort();
    }
    ::close(fd);
    return name;
}

// Replaces the file's contents; false when it cannot be written.
inline bool WriteScratchFile(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace jex::fuzz
