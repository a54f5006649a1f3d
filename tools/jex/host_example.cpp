// `jex host --example DIR`: a ready configuration of two adapters with two
// small disks each, and the four disk images.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/jex/host_example.h"

namespace jex {
namespace {

constexpr unsigned kExampleBlocks = 16384;  // 8 MiB of 512-byte blocks

const char kExampleConfig[] = R"(# Two JEX I2O adapters with two disks each, for `jex host`.
# Each disk the driver shows becomes an export named by adapter, bus and
# target (a0b0t0, ...); `jex host` lists them.

[[adapter]]
name = "adapter0"

[[adapter.port]]

[[adapter.port.device]]
name = "disk0"
image = "disk0.img"
blocks = 16384
# Writes stay in the adapter's cache until a flush (SYNCHRONIZE CACHE).
write_cache = true

[[adapter.port.device]]
name = "disk1"
image = "disk1.img"
blocks = 16384

[[adapter]]
name = "adapter1"

[[adapter.port]]

[[adapter.port.device]]
name = "disk2"
image = "disk2.img"
blocks = 16384

[[adapter.port]]
bus_type = 0x01
initiator_id = 7

[[adapter.port.device]]
name = "disk3"
image = "disk3.img"
blocks = 16384

# A fault schedule: uncomment to watch the driver recover under load, for
# example a blink code (firmware stop) 20 seconds after the start.
# [[adapter.fault]]
# kind = "blink"
# code = 0x2A
# at_ms = 20000
)";

bool WriteWhole(const std::string &path, const char *text, std::string *error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::size_t length = std::strlen(text);
    const bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length);
    if (::close(fd) != 0 || !ok) {
        *error = path + ": could not write";
        return false;
    }
    return true;
}

bool MakeImage(const std::string &path, std::string *error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::ftruncate(fd, off_t{kExampleBlocks} * 512) == 0;
    if (::close(fd) != 0 || !ok) {
        *error = path + ": could not size the image";
        return false;
    }
    return true;
}

}  // namespace

std::string WriteHostExample(const std::string &dir)
{
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return dir + ": " + std::strerror(errno);
    }
    std::string error;
    if (!WriteWhole(dir + "/adapters.toml", kExampleConfig, &error)) {
        return error;
    }
    for (int i = 0; i < 4; ++i) {
        if (!MakeImage(dir + "/disk" + std::to_string(i) + ".img", &error)) {
            return error;
        }
    }
    return "";
}

}  // namespace jex
