// The wire format of the management socket between `jex ctl` and the host,
// in little-endian 32-bit words.
//
//   request: magic, kind, adapter, length, then `length` bytes
//   answer:  magic, result, SRB status, length, then `length` bytes
//
// Kind Ioctl carries an IOCTL_SCSI_MINIPORT buffer (SRB_IO_CONTROL header
// first) to the adapter; the answer carries the buffer as the driver left
// it. Kind Log asks for the port driver's event log as text. One request per
// connection.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace hosting::control {

inline constexpr std::uint32_t kMagic = 0x4C54434A;  // "JCTL"
inline constexpr std::uint32_t kMaxLength = 1u << 20;

enum class Kind : std::uint32_t { Ioctl = 1, Log = 2 };

enum class Result : std::uint32_t {
    Done = 0,        // the request reached the driver (see the SRB status)
    NoAdapter = 1,   // no adapter of that index
    BadRequest = 2,  // malformed request
    Refused = 3,     // the peer is not the host's owner
};

inline const char *ResultText(std::uint32_t result)
{
    switch (result) {
    case 0: return "done";
    case 1: return "no such adapter";
    case 2: return "malformed request";
    case 3: return "refused: the socket serves its owner only";
    default: return "unknown result";
    }
}

inline void PutWord(std::vector<std::uint8_t> *out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline std::uint32_t GetWord(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Whole reads and writes on a stream socket; false on an error or an early end.
inline bool SendAll(int fd, const std::uint8_t *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool ReceiveAll(int fd, std::uint8_t *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::recv(fd, data, length, 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Four words and a body, as both directions are framed.
inline bool SendFrame(int fd, std::uint32_t a, std::uint32_t b, const std::vector<std::uint8_t> &body)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(16 + body.size());
    PutWord(&frame, kMagic);
    PutWord(&frame, a);
    PutWord(&frame, b);
    PutWord(&frame, static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return SendAll(fd, frame.data(), frame.size());
}

inline bool ReceiveFrame(int fd, std::uint32_t *a, std::uint32_t *b, std::vector<std::uint8_t> *body)
{
    std::uint8_t head[16];
    if (!ReceiveAll(fd, head, sizeof head) || GetWord(head) != kMagic) {
        return false;
    }
    const std::uint32_t length = GetWord(head + 12);
    if (length > kMaxLength) {
        return false;
    }
    *a = GetWord(head + 4);
    *b = GetWord(head + 8);
    body->resize(length);
    return ReceiveAll(fd, body->data(), length);
}

}  // namespace hosting::control
