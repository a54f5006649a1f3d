// The management socket of the host: a unix stream socket that only the
// host's owner can open (mode 0600, and the peer's uid checked with
// SO_PEERCRED), answering the requests of control_protocol.h from a thread
// of its own, one connection at a time.
#pragma once

#include <string>
#include <thread>

#include "tools/nbdkit/disk_host.h"

namespace hosting {

class ControlServer {
public:
    explicit ControlServer(DiskHost &host);
    ~ControlServer();  // stops the thread and removes the socket
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Binds and starts serving; returns an empty text, else what failed.
    std::string Listen(const std::string &path);

private:
    void Serve();
    void Answer(int fd);

    DiskHost &host_;
    std::string path_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace hosting
