// The host's folder of sockets.
#include "tools/jex/host_runtime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

int LockHostDir(const std::string &dir, std::string *problem)
{
    const std::string path = dir + "/lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *problem = path + ": " + std::strerror(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            *problem = path + ": " + std::strerror(error);
        } else {
            *problem = "another host" + (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()) +
                       " serves from " + dir + "; stop it first, or give another --dir";
        }
        return -1;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        *problem = path + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace jex
