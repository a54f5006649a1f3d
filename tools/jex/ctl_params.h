// The pass-through requests of `jex ctl`: a UtilParamsGet of one parameter
// group, and a raw message from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jex {

// The data area of a pass-through (control code 2): the message, a reply
// buffer of `reply_bytes` (a multiple of 4; its MessageSize field set), the
// 28-byte gap, and zeroed room for the pieces the message's SGL names.
// Empty, with `error` set, when the message is malformed.
std::vector<std::uint8_t> PassThroughData(const std::vector<std::uint8_t> &message, std::uint32_t reply_bytes,
                                          std::uint32_t *data_offset, std::string *error);

// A UtilParamsGet to `tid`: the operation list out, a result buffer of
// `result_bytes` in.
std::vector<std::uint8_t> ParamsGetMessage(std::uint16_t tid, std::uint32_t result_bytes);
// Its operation list: one FIELD_GET of every field of `group`.
std::vector<std::uint8_t> ParamsOperationList(std::uint16_t group);
inline constexpr std::uint32_t kParamsOperationBytes = 12;

}  // namespace jex
