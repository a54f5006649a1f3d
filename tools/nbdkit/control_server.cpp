// The management socket: owner-only unix socket, one request per connection.
#include "tools/nbdkit/control_server.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/scsiport/srb.h"
#include "tools/nbdkit/control_protocol.h"

namespace hosting {
namespace {

constexpr std::uint32_t kRegisterClassDriverCode = 20;
constexpr std::uint32_t kRegisterResetCallbackCode = 23;
constexpr std::uint32_t kMostTimeoutSeconds = 30;

}  // namespace

ControlServer::ControlServer(DiskHost &host) : host_(host) {}

ControlServer::~ControlServer()
{
    if (thread_.joinable()) {
        const char stop = 1;
        (void)!::write(stop_pipe_[1], &stop, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

std::string ControlServer::Listen(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return "control socket path '" + path + "' is empty or too long";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        return std::string("control socket: ") + std::strerror(errno);
    }
    ::unlink(path.c_str());
    // The socket file is created owner-only: no moment in which another user
    // could connect.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(listen_fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) {
        return path + ": " + std::strerror(bind_errno);
    }
    path_ = path;
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd_, 8) != 0) {
        return path + ": " + std::strerror(errno);
    }
    thread_ = std::thread([this] { Serve(); });
    return "";
}

void ControlServer::Serve()
{
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                // Out of descriptors or memory: the connection stays
                // pending and poll would report it again at once, so wait a
                // little (or for the stop) instead of spinning.
                pollfd stop = {stop_pipe_[0], POLLIN, 0};
                if (::poll(&stop, 1, 100) > 0) {
                    return;
                }
            }
            continue;
        }
        // A client that stops half way gets a few seconds, not the server.
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        Answer(fd);
        ::close(fd);
    }
}

void ControlServer::Answer(int fd)
{
    using control::Result;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::geteuid()) {
        control::SendFrame(fd, static_cast<std::uint32_t>(Result::Refused), 0, {});
        return;
    }
    std::uint32_t kind = 0;
    std::uint32_t adapter = 0;
    std::vector<std::uint8_t> body;
    // The request's first frame word pair is kind and adapter.
    if (!control::ReceiveFrame(fd, &kind, &adapter, &body)) {
        control::SendFrame(fd, static_cast<std::uint32_t>(Result::BadRequest), 0, {});
        return;
    }
    if (kind == static_cast<std::uint32_t>(control::Kind::Log)) {
        const std::string log = host_.EventLog();
        control::SendFrame(fd, static_cast<std::uint32_t>(Result::Done), 0,
                           std::vector<std::uint8_t>(log.begin(), log.end()));
        return;
    }
    if (kind != static_cast<std::uint32_t>(control::Kind::Ioctl) || body.size() < sizeof(SRB_IO_CONTROL)) {
        control::SendFrame(fd, static_cast<std::uint32_t>(Result::BadRequest), 0, {});
        return;
    }
    // Codes 20 and 23 hand the driver addresses in the host's own memory (a
    // class driver's entry point, a reset callback), which a peer in another
    // process cannot name: they are not served here. One request holds the
    // only control thread: it waits for the driver no longer than the client
    // waits for the answer.
    SRB_IO_CONTROL header;
    std::memcpy(&header, body.data(), sizeof header);
    if (header.ControlCode == kRegisterClassDriverCode || header.ControlCode == kRegisterResetCallbackCode) {
        control::SendFrame(fd, static_cast<std::uint32_t>(Result::BadRequest), 0, {});
        return;
    }
    if (header.Timeout > kMostTimeoutSeconds) {
        header.Timeout = kMostTimeoutSeconds;
        std::memcpy(body.data(), &header, sizeof header);
    }
    ControlAnswer answer;
    if (!host_.Control(adapter, std::move(body), &answer)) {
        control::SendFrame(fd, static_cast<std::uint32_t>(Result::NoAdapter), 0, {});
        return;
    }
    control::SendFrame(fd, static_cast<std::uint32_t>(Result::Done), answer.srb_status, answer.buffer);
}

}  // namespace hosting
