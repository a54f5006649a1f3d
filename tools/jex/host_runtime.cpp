// The host's folder of sockets.
#include "tools/jex/host_runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace jex {

std::string HostDir(const std::string &given)
{
    if (!given.empty()) {
        return given;
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
    return base + "/jex-host-" + std::to_string(::geteuid());
}

std::string PrepareHostDir(const std::string &dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return dir + ": " + std::strerror(errno);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return dir + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        return dir + ": not a folder of this user that only this user can open (mode 0700)";
    }
    return "";
}

}  // namespace jex
