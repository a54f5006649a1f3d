// A temporary folder for one test, removed with everything in it when the
// object goes away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jex::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }

    // The path of `name` inside the folder.
    std::string File(const std::string &name) const;

    // Writes `bytes` to `name` inside the folder and returns its path.
    std::string Write(const std::string &name, const std::vector<std::uint8_t> &bytes) const;

private:
    std::string path_;
};

// Reads a whole host file; fails the calling test when it cannot.
std::vector<std::uint8_t> ReadFileBytes(const std::string &path);

}  // namespace jex::test
