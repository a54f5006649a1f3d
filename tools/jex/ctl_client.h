// The client half of the management socket, for `jex ctl`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jex {

// One control request built for the driver: the SRB_IO_CONTROL header with
// signature "JEXIOCT" and `code`, then `length` bytes of data (`data` copied
// into its start).
std::vector<std::uint8_t> ControlBuffer(std::uint32_t code, std::uint32_t length,
                                        const std::vector<std::uint8_t> &data = {});

struct CtlReply {
    std::uint32_t result = 0;      // hosting::control::Result
    std::uint32_t srb_status = 0;  // of the IOCTL
    std::vector<std::uint8_t> body;
    std::uint32_t ReturnCode() const;      // SRB_IO_CONTROL.ReturnCode of the answer
    const std::uint8_t *Data() const;      // the data area of the answer
};

// Sends one request to the host's management socket; false, with `error`
// set, when the socket cannot be reached or the answer is malformed.
bool CtlRequest(const std::string &socket, std::uint32_t kind, std::uint32_t adapter,
                const std::vector<std::uint8_t> &body, CtlReply *reply, std::string *error);

// The meaning of a control request's return code.
const char *ReturnCodeText(std::uint32_t code);
// The meaning of the SRB status of a control request the driver did not
// complete with SRB_STATUS_SUCCESS (its return code then means nothing).
const char *SrbStatusText(std::uint32_t srb_status);

}  // namespace jex
