// Pass-through buffers for `jex ctl params` and `jex ctl passthru`.
#include "tools/jex/ctl_params.h"

#include "tools/nbdkit/control_protocol.h"

namespace jex {

using hosting::control::GetWord;
using hosting::control::PutWord;

std::vector<std::uint8_t> PassThroughData(const std::vector<std::uint8_t> &message, std::uint32_t reply_bytes,
                                          std::uint32_t *data_offset, std::string *error)
{
    if (message.size() < 16 || message.size() % 4 != 0) {
        *error = "a message is at least 4 words, in whole words";
        return {};
    }
    const std::uint32_t size = (GetWord(message.data()) >> 16) * 4;
    const std::uint32_t sgl = (message[0] >> 4) * 4;
    if (size != message.size()) {
        *error = "the message's MessageSize (" + std::to_string(size / 4) + " words) is not its length (" +
                 std::to_string(message.size() / 4) + " words)";
        return {};
    }
    std::uint64_t total = 0;
    for (std::uint32_t at = sgl; sgl != 0 && at + 8 <= size; at += 8) {
        total += GetWord(message.data() + at) & 0x00FFFFFF;
    }
    if (total > hosting::control::kMaxLength / 2 || reply_bytes % 4 != 0 || reply_bytes < 12 || reply_bytes > 1024) {
        *error = "the reply buffer is 12 to 1024 bytes in whole words, the data at most 512 KiB";
        return {};
    }
    std::vector<std::uint8_t> data(message);
    std::vector<std::uint8_t> reply(reply_bytes, 0);
    reply[2] = static_cast<std::uint8_t>(reply_bytes / 4);
    reply[3] = static_cast<std::uint8_t>((reply_bytes / 4) >> 8);
    data.insert(data.end(), reply.begin(), reply.end());
    data.resize(data.size() + 28 + total, 0);
    *data_offset = size + reply_bytes + 28;
    return data;
}

std::vector<std::uint8_t> ParamsGetMessage(std::uint16_t tid, std::uint32_t result_bytes)
{
    std::vector<std::uint8_t> m;
    PutWord(&m, 0x00090051);                                   // 9 words, SGL at word 5
    PutWord(&m, 0x06000000u | (1u << 12) | (tid & 0xFFFu));    // UtilParamsGet from initiator 1
    PutWord(&m, 0);                                            // InitiatorContext
    PutWord(&m, 0);                                            // TransactionContext
    PutWord(&m, 0);                                            // OperationFlags
    PutWord(&m, 0x54000000u | kParamsOperationBytes);          // operation list, out, end of buffer
    PutWord(&m, 0);
    PutWord(&m, 0xD0000000u | result_bytes);                   // result list, in, last
    PutWord(&m, 0);
    return m;
}

std::vector<std::uint8_t> ParamsOperationList(std::uint16_t group)
{
    std::vector<std::uint8_t> list;
    PutWord(&list, 1);                                    // one operation
    PutWord(&list, 0x00000001u | (std::uint32_t{group} << 16));  // FIELD_GET, group
    PutWord(&list, 0x0000FFFF);                           // every field
    return list;
}

}  // namespace jex
