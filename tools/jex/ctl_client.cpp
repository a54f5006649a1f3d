// The client half of the management socket.
#include "tools/jex/ctl_client.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/scsiport/srb.h"
#include "tools/nbdkit/control_protocol.h"

namespace jex {

std::vector<std::uint8_t> ControlBuffer(std::uint32_t code, std::uint32_t length,
                                        const std::vector<std::uint8_t> &data)
{
    std::vector<std::uint8_t> buffer(sizeof(SRB_IO_CONTROL) + length, 0);
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, "JEXIOCT", 8);
    header.ControlCode = code;
    header.Length = length;
    std::memcpy(buffer.data(), &header, sizeof header);
    if (!data.empty()) {
        std::memcpy(buffer.data() + sizeof header, data.data(), std::min<std::size_t>(data.size(), length));
    }
    return buffer;
}

std::uint32_t CtlReply::ReturnCode() const
{
    if (body.size() < sizeof(SRB_IO_CONTROL)) {
        return 0xFFFFFFFF;
    }
    return hosting::control::GetWord(body.data() + 20);
}

const std::uint8_t *CtlReply::Data() const
{
    return body.data() + sizeof(SRB_IO_CONTROL);
}

bool CtlRequest(const std::string &socket_path, std::uint32_t kind, std::uint32_t adapter,
                const std::vector<std::uint8_t> &body, CtlReply *reply, std::string *error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) {
        *error = socket_path + ": path too long";
        return false;
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        *error = socket_path + ": " + std::strerror(errno) + " (is `jex host` running?)";
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const bool sent = hosting::control::SendFrame(fd, kind, adapter, body);
    // A refusing host answers before reading, so the answer is read even
    // when sending failed half way.
    const bool received = hosting::control::ReceiveFrame(fd, &reply->result, &reply->srb_status, &reply->body);
    ::close(fd);
    if (!received) {
        *error = sent ? "the host gave no answer" : "the host closed the connection";
        return false;
    }
    return true;
}

const char *ReturnCodeText(std::uint32_t code)
{
    switch (code) {
    case 0: return "done";
    case 11: return "refused: not carried out, nothing registered, adapter failed, bad pass-through message or no such device";
    case 12: return "buffer too small for the control code";
    default: return "unknown return code";
    }
}

const char *SrbStatusText(std::uint32_t srb_status)
{
    switch (SRB_STATUS(static_cast<UCHAR>(srb_status))) {
    case SRB_STATUS_SUCCESS: return "success";
    case SRB_STATUS_ERROR: return "error: the request failed";
    case SRB_STATUS_BUSY: return "busy: the adapter is busy, for example resetting; try again";
    case SRB_STATUS_INVALID_REQUEST: return "invalid request: the request was not understood";
    case SRB_STATUS_NO_DEVICE: return "no device: the adapter is not there";
    case SRB_STATUS_BUS_RESET: return "bus reset: the request was ended by a reset; try again";
    case SRB_STATUS_TIMEOUT:
    case SRB_STATUS_COMMAND_TIMEOUT: return "timeout: the request took too long";
    default: return "the request failed";
    }
}

}  // namespace jex
