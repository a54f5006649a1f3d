// `jex ctl [--socket PATH | --dir DIR] [--adapter N] [--json] COMMAND`:
// management requests to the driver through the socket of a running
// `jex host`, sent as IOCTL_SCSI_MINIPORT requests with signature "JEXIOCT".
//
//   adapters           count of adapters (code 17) and each one's slot
//   info               adapter information record (code 5)
//   signature          the driver's version signature record (code 3)
//   tid BUS TARGET     the I2O TID of a device (code 19)
//   blink              the adapter's blink code (code 21)
//   params TID GROUP   a pass-through UtilParamsGet of one group (code 2)
//   passthru FILE      a raw I2O message from FILE (code 2), reply in hex
//   options BITS       set option bits (code 18)
//   quiesce-reset      quiesce the IOP and reset the adapter (code 22)
//   log                the port driver's event log
//
// A request the driver refuses prints its return code and what it means, a
// request it fails (an SRB status other than SUCCESS) that status and what
// it means, and exits 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/jex/command.h"
#include "tools/jex/ctl_client.h"
#include "tools/jex/ctl_params.h"
#include "tools/jex/host_runtime.h"
#include "tools/jex/signature_print.h"
#include "tools/nbdkit/control_protocol.h"

namespace {

using hosting::control::GetWord;

struct Ctl {
    std::string socket;
    std::uint32_t adapter = 0;
    bool json = false;
};

std::uint16_t Le16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::string Hex(const std::uint8_t *p, std::size_t n)
{
    std::string text;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        text += b;
    }
    return text;
}

void PrintHexWords(const std::uint8_t *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; i += 4) {
        std::printf("%s%08X", i % 32 == 0 ? (i == 0 ? "  " : "\n  ") : " ", GetWord(p + i));
    }
    std::printf("\n");
}

constexpr std::uint32_t kSrbStatusSuccess = 0x01;
constexpr std::uint32_t kSrbStatusError = 0x04;
constexpr std::uint32_t kQuiesceReset = 22;

bool SrbSucceeded(const jex::CtlReply &reply)
{
    return (reply.srb_status & 0x3F) == kSrbStatusSuccess;
}

// What a request the driver completed with another SRB status than SUCCESS
// means; its return code was never written. A failed quiesce is the one
// ERROR whose consequence is known: the adapter was not reset.
const char *SrbFailureText(std::uint32_t code, std::uint32_t srb_status)
{
    if (code == kQuiesceReset && (srb_status & 0x3F) == kSrbStatusError) {
        return "error: the adapter refused the quiesce and was not reset";
    }
    return jex::SrbStatusText(srb_status);
}

// Sends one control request; prints the refusal and returns false when the
// driver failed the request (an SRB status other than SUCCESS) or it did not
// get return code 0.
bool Send(const Ctl &ctl, std::uint32_t adapter, std::uint32_t code, std::uint32_t length,
          const std::vector<std::uint8_t> &data, jex::CtlReply *reply)
{
    std::string error;
    if (!jex::CtlRequest(ctl.socket, static_cast<std::uint32_t>(hosting::control::Kind::Ioctl), adapter,
                         jex::ControlBuffer(code, length, data), reply, &error)) {
        std::fprintf(stderr, "jex ctl: %s\n", error.c_str());
        return false;
    }
    if (reply->result != 0) {
        std::fprintf(stderr, "jex ctl: adapter %u: %s\n", adapter, hosting::control::ResultText(reply->result));
        return false;
    }
    if (!SrbSucceeded(*reply)) {
        const char *meaning = SrbFailureText(code, reply->srb_status);
        if (ctl.json) {
            std::printf("{\"adapter\": %u, \"control_code\": %u, \"error\": {\"srb_status\": %u, "
                        "\"meaning\": \"%s\"}}\n",
                        adapter, code, reply->srb_status, meaning);
        } else {
            std::printf("adapter %u: control code %u: the driver failed the request: SRB status 0x%02X, %s\n",
                        adapter, code, reply->srb_status, meaning);
        }
        return false;
    }
    const std::uint32_t rc = reply->ReturnCode();
    if (rc != 0) {
        if (ctl.json) {
            std::printf("{\"adapter\": %u, \"control_code\": %u, \"srb_status\": %u, \"return_code\": %u, "
                        "\"meaning\": \"%s\"}\n",
                        adapter, code, reply->srb_status, rc, jex::ReturnCodeText(rc));
        } else {
            std::printf("adapter %u: control code %u: SRB status 0x%02X, return code %u: %s\n", adapter, code,
                        reply->srb_status, rc, jex::ReturnCodeText(rc));
        }
        return false;
    }
    return true;
}

// `text` for the inside of a JSON string.
std::string JsonText(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

int Adapters(const Ctl &ctl)
{
    jex::CtlReply reply;
    if (!Send(ctl, 0, 17, 4, {}, &reply)) {
        return 1;
    }
    const std::uint32_t count = GetWord(reply.Data());
    // Each adapter's information record, until an index the host does not
    // know. An adapter whose record does not come (BUSY while it resets, a
    // refused request, a broken connection) is listed with what went wrong
    // in place of its record, and the listing then ends with status 1.
    struct Found {
        bool ok = false;
        std::uint32_t slot = 0, window = 0;  // the record's, when ok
        // Else what went wrong: the SRB status and return code when the
        // driver answered, and what they (or the host's refusal) mean.
        std::uint32_t srb_status = kSrbStatusSuccess;
        std::uint32_t return_code = 0;
        std::string meaning;
    };
    std::vector<Found> found;
    for (std::uint32_t a = 0; a < 16; ++a) {
        std::string error;
        jex::CtlReply info;
        Found f;
        if (!jex::CtlRequest(ctl.socket, 1, a, jex::ControlBuffer(5, 28), &info, &error)) {
            f.meaning = error;
            found.push_back(f);
            break;
        }
        if (info.result == static_cast<std::uint32_t>(hosting::control::Result::NoAdapter)) {
            break;
        }
        if (info.result != 0) {
            f.meaning = hosting::control::ResultText(info.result);
        } else if (!SrbSucceeded(info)) {
            f.srb_status = info.srb_status;
            f.meaning = jex::SrbStatusText(info.srb_status);
        } else if (info.ReturnCode() != 0) {
            f.return_code = info.ReturnCode();
            f.meaning = jex::ReturnCodeText(info.ReturnCode());
        } else {
            f.ok = true;
            f.slot = Le16(info.Data() + 2);
            f.window = GetWord(info.Data() + 4);
        }
        found.push_back(f);
    }
    int status = 0;
    if (ctl.json) {
        std::printf("{\"count\": %u, \"adapters\": [", count);
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Found &f = found[i];
            if (!f.ok) {
                std::printf("%s{\"index\": %zu, \"error\": {\"srb_status\": %u, \"return_code\": %u, "
                            "\"meaning\": \"%s\"}}",
                            i ? ", " : "", i, f.srb_status, f.return_code, JsonText(f.meaning).c_str());
                status = 1;
            } else {
                std::printf("%s{\"index\": %zu, \"slot\": %u, \"window\": %u}", i ? ", " : "", i, f.slot, f.window);
            }
        }
        std::printf("]}\n");
        return status;
    }
    std::printf("adapters: %u\n", count);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found &f = found[i];
        if (f.ok) {
            std::printf("  adapter %zu: slot %u, window 0x%08X\n", i, f.slot, f.window);
            continue;
        }
        status = 1;
        if (f.srb_status != kSrbStatusSuccess) {
            std::printf("  adapter %zu: SRB status 0x%02X, %s\n", i, f.srb_status, f.meaning.c_str());
        } else if (f.return_code != 0) {
            std::printf("  adapter %zu: return code %u: %s\n", i, f.return_code, f.meaning.c_str());
        } else {
            std::printf("  adapter %zu: %s\n", i, f.meaning.c_str());
        }
    }
    return status;
}

int Info(const Ctl &ctl)
{
    jex::CtlReply reply;
    if (!Send(ctl, ctl.adapter, 5, 28, {}, &reply)) {
        return 1;
    }
    const std::uint8_t *d = reply.Data();
    if (ctl.json) {
        std::printf("{\"adapter\": %u, \"record_size\": %u, \"adapter_number\": %u, \"window\": %u, "
                    "\"blink_code\": %u, \"kind\": %u}\n",
                    ctl.adapter, Le16(d), Le16(d + 2), GetWord(d + 4), Le16(d + 8), Le16(d + 12));
    } else {
        std::printf("adapter %u: record of %u bytes, adapter number %u, window 0x%08X, blink code 0x%02X, "
                    "word 12: %u\n",
                    ctl.adapter, Le16(d), Le16(d + 2), GetWord(d + 4), Le16(d + 8), Le16(d + 12));
    }
    return 0;
}

int Signature(const Ctl &ctl)
{
    jex::CtlReply reply;
    if (!Send(ctl, ctl.adapter, 3, 81, {}, &reply)) {
        return 1;
    }
    if (ctl.json) {
        std::printf("{\"adapter\": %u, \"record\": \"%s\", \"version\": \"%u.%c%c\"}\n", ctl.adapter,
                    Hex(reply.Data(), 81).c_str(), reply.Data()[25], reply.Data()[26], reply.Data()[27]);
    } else {
        jex::PrintVersionSignature(stdout, "driver signature", reply.Data());
    }
    return 0;
}

int Word(const Ctl &ctl, std::uint32_t code, std::uint32_t length, const std::vector<std::uint8_t> &in,
         std::uint32_t out_offset, const char *what)
{
    jex::CtlReply reply;
    if (!Send(ctl, ctl.adapter, code, length, in, &reply)) {
        return 1;
    }
    const std::uint32_t value = GetWord(reply.Data() + out_offset);
    if (ctl.json) {
        std::printf("{\"adapter\": %u, \"%s\": %u}\n", ctl.adapter, what, value);
    } else {
        std::printf("adapter %u: %s 0x%X\n", ctl.adapter, what, value);
    }
    return 0;
}

bool Number(const char *text, std::uint32_t *out)
{
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || value > 0xFFFFFFFFul) {
        return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words) {
        hosting::control::PutWord(&bytes, w);
    }
    return bytes;
}

// Sends a pass-through; `fill` may write the outgoing data pieces.
bool PassThrough(const Ctl &ctl, const std::vector<std::uint8_t> &message, std::uint32_t reply_bytes,
                 const std::vector<std::uint8_t> &out_data, jex::CtlReply *reply, std::uint32_t *data_offset)
{
    std::string error;
    std::vector<std::uint8_t> data = jex::PassThroughData(message, reply_bytes, data_offset, &error);
    if (data.empty()) {
        std::fprintf(stderr, "jex ctl: %s\n", error.c_str());
        return false;
    }
    std::copy(out_data.begin(), out_data.begin() + std::min(out_data.size(), data.size() - *data_offset),
              data.begin() + *data_offset);
    return Send(ctl, ctl.adapter, 2, static_cast<std::uint32_t>(data.size()), data, reply);
}

// MsgFlags (reply byte 1) bit of a failed-message reply.
constexpr std::uint8_t kMsgFlagFail = 0x20;

// The meaning of the failure code of a failed-message reply.
const char *FailureCodeText(std::uint8_t code)
{
    switch (code) {
    case 0x83: return "congestion";
    case 0x85: return "the target is not in a state to take it";
    case 0x88: return "message version not supported";
    case 0x89: return "bad SGL offset";
    case 0x8B: return "message frame too small";
    case 0x8C: return "message frame too large";
    case 0x8D: return "no such TID";
    case 0xFF: return "unknown failure, for example a function the target does not carry out";
    default: return "unknown failure code";
    }
}

int Params(const Ctl &ctl, std::uint32_t tid, std::uint32_t group)
{
    constexpr std::uint32_t kResultBytes = 256;
    constexpr std::uint32_t kReplyBytes = 20;
    const std::vector<std::uint8_t> message =
        jex::ParamsGetMessage(static_cast<std::uint16_t>(tid), kResultBytes);
    const std::vector<std::uint8_t> operations = jex::ParamsOperationList(static_cast<std::uint16_t>(group));
    jex::CtlReply reply;
    std::uint32_t at = 0;
    if (!PassThrough(ctl, message, kReplyBytes, operations, &reply, &at)) {
        return 1;
    }
    const std::uint8_t *r = reply.Data() + message.size();  // the returned reply frame
    if ((r[1] & kMsgFlagFail) != 0) {
        // The IOP rejected the message: byte 18 is the severity, byte 19 the
        // failure code; there is no ReqStatus and no result.
        if (ctl.json) {
            std::printf("{\"adapter\": %u, \"tid\": %u, \"group\": %u, \"failed_message\": {\"failure_code\": %u, "
                        "\"severity\": %u, \"meaning\": \"%s\"}}\n",
                        ctl.adapter, tid, group, r[19], r[18], FailureCodeText(r[19]));
        } else {
            std::printf("adapter %u: UtilParamsGet TID 0x%03X group 0x%04X: failed message: failure code 0x%02X (%s), "
                        "severity 0x%02X\n",
                        ctl.adapter, tid, group, r[19], FailureCodeText(r[19]), r[18]);
        }
        return 1;
    }
    const std::uint8_t req_status = r[19];
    const std::uint8_t *result = reply.Data() + at + jex::kParamsOperationBytes;
    const std::uint16_t blocks = Le16(result);
    const std::uint32_t block_words = blocks != 0 ? Le16(result + 4) : 0;
    const std::uint8_t block_status = blocks != 0 ? result[6] : 0;
    const std::uint32_t value_bytes = block_words >= 1 ? std::min<std::uint32_t>((block_words - 1) * 4, 240) : 0;
    if (ctl.json) {
        std::printf("{\"adapter\": %u, \"tid\": %u, \"group\": %u, \"req_status\": %u, \"blocks\": %u, "
                    "\"block_status\": %u, \"values\": \"%s\"}\n",
                    ctl.adapter, tid, group, req_status, blocks, block_status, Hex(result + 8, value_bytes).c_str());
        return req_status == 0 ? 0 : 1;
    }
    std::printf("adapter %u: UtilParamsGet TID 0x%03X group 0x%04X: reply status %u, %u result block%s\n",
                ctl.adapter, tid, group, req_status, blocks, blocks == 1 ? "" : "s");
    if (blocks != 0) {
        std::printf("  block status %u%s, %u bytes of values:\n", block_status,
                    block_status == 0 ? " (ok)" : " (error)", value_bytes);
        if (value_bytes != 0) {
            PrintHexWords(result + 8, value_bytes);
        }
    }
    return req_status == 0 ? 0 : 1;
}

// The file holds one message and nothing after it (the data pieces its SGL
// names are zeroed room), so it is at most the largest MessageSize: 0xFFFF
// words.
constexpr std::uint64_t kMessageFileLimit = 0xFFFF * 4;

int PassThruFile(const Ctl &ctl, const char *path, std::uint32_t reply_bytes)
{
    // Looked at before reading: a folder or a device is refused, and so is a
    // file too long to be a message, before any of it is read.
    struct stat st {};
    if (::stat(path, &st) != 0) {
        std::fprintf(stderr, "jex ctl: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "jex ctl: %s: not a regular file\n", path);
        return 1;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMessageFileLimit) {
        std::fprintf(stderr, "jex ctl: %s: %lld bytes, more than a message can hold (%llu bytes)\n", path,
                     static_cast<long long>(st.st_size), static_cast<unsigned long long>(kMessageFileLimit));
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> message(static_cast<std::size_t>(st.st_size));
    if (!in || !in.read(reinterpret_cast<char *>(message.data()), static_cast<std::streamsize>(message.size())) ||
        in.peek() != std::ifstream::traits_type::eof()) {
        std::fprintf(stderr, "jex ctl: %s: cannot read\n", path);
        return 1;
    }
    jex::CtlReply reply;
    std::uint32_t at = 0;
    if (!PassThrough(ctl, message, reply_bytes, {}, &reply, &at)) {
        return 1;
    }
    const std::uint8_t *r = reply.Data() + message.size();
    const std::size_t data_bytes = reply.body.size() - 28 - at;
    if (ctl.json) {
        std::printf("{\"adapter\": %u, \"reply\": \"%s\", \"data\": \"%s\"}\n", ctl.adapter,
                    Hex(r, reply_bytes).c_str(), Hex(reply.Data() + at, std::min<std::size_t>(data_bytes, 4096)).c_str());
        return 0;
    }
    std::printf("adapter %u: reply (%u bytes):\n", ctl.adapter, reply_bytes);
    PrintHexWords(r, reply_bytes);
    if (data_bytes != 0) {
        std::printf("data (%zu bytes):\n", data_bytes);
        PrintHexWords(reply.Data() + at, std::min<std::size_t>(data_bytes & ~std::size_t{3}, 4096));
    }
    return 0;
}

int Log(const Ctl &ctl)
{
    jex::CtlReply reply;
    std::string error;
    if (!jex::CtlRequest(ctl.socket, static_cast<std::uint32_t>(hosting::control::Kind::Log), 0, {}, &reply,
                         &error)) {
        std::fprintf(stderr, "jex ctl: %s\n", error.c_str());
        return 1;
    }
    if (reply.result != 0) {
        std::fprintf(stderr, "jex ctl: %s\n", hosting::control::ResultText(reply.result));
        return 1;
    }
    const std::string text(reply.body.begin(), reply.body.end());
    if (!ctl.json) {
        std::printf("%s", text.empty() ? "event log: empty\n" : text.c_str());
        return 0;
    }
    std::printf("{\"log\": [");
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::printf("%s\"%s\"", first ? "" : ", ", JsonText(text.substr(start, end - start)).c_str());
        first = false;
        start = end + 1;
    }
    std::printf("]}\n");
    return 0;
}

int RunCtl(int argc, char **argv)
{
    Ctl ctl;
    std::string dir;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        if (a == "--json") {
            ctl.json = true;
        } else if (a == "--socket" && i + 1 < argc) {
            ctl.socket = argv[++i];
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--adapter" && i + 1 < argc) {
            if (!Number(argv[++i], &ctl.adapter)) {
                return jex::UsageError("ctl", "--adapter takes a number");
            }
        } else {
            return jex::UsageError("ctl", ("unexpected option \"" + a + "\"").c_str());
        }
    }
    if (ctl.socket.empty()) {
        ctl.socket = jex::HostDir(dir) + "/control.sock";
    }
    if (i >= argc) {
        return jex::UsageError("ctl", "give a command: adapters, info, signature, tid, blink, params, passthru, "
                                      "options, quiesce-reset, log");
    }
    const std::string command = argv[i];
    const int rest = argc - i - 1;
    char **args = argv + i + 1;
    std::uint32_t a = 0, b = 0;
    if (command == "adapters" && rest == 0) {
        return Adapters(ctl);
    } else if (command == "info" && rest == 0) {
        return Info(ctl);
    } else if (command == "signature" && rest == 0) {
        return Signature(ctl);
    } else if (command == "tid" && rest == 2 && Number(args[0], &a) && Number(args[1], &b)) {
        return Word(ctl, 19, 16, Words({a, b, 0}), 12, "TID");
    } else if (command == "blink" && rest == 0) {
        return Word(ctl, 21, 4, {}, 0, "blink code");
    } else if (command == "params" && rest == 2 && Number(args[0], &a) && Number(args[1], &b) && a <= 0xFFF &&
               b <= 0xFFFF) {
        return Params(ctl, a, b);
    } else if (command == "passthru" && (rest == 1 || (rest == 3 && std::strcmp(args[1], "--reply") == 0 &&
                                                      Number(args[2], &b)))) {
        return PassThruFile(ctl, args[0], rest == 3 ? b : 20);
    } else if (command == "options" && rest == 1 && Number(args[0], &a)) {
        jex::CtlReply reply;
        if (!Send(ctl, ctl.adapter, 18, 4, Words({a}), &reply)) {
            return 1;
        }
        std::printf(ctl.json ? "{\"adapter\": %u, \"options_set\": %u}\n" : "adapter %u: option bits 0x%08X set\n",
                    ctl.adapter, a & 0xFFFF0000u);
        return 0;
    } else if (command == "quiesce-reset" && rest == 0) {
        jex::CtlReply reply;
        if (!Send(ctl, ctl.adapter, kQuiesceReset, 0, {}, &reply)) {
            return 1;
        }
        // The driver resets the adapter at once when nothing else is in
        // flight, else its timer does once those requests are done.
        std::printf(ctl.json ? "{\"adapter\": %u, \"quiesced\": true, \"reset\": \"now or by the driver's timer\"}\n"
                             : "adapter %u: quiesced; the adapter is reset now, or by the driver's timer once the "
                               "requests in flight are done\n",
                    ctl.adapter);
        return 0;
    } else if (command == "log" && rest == 0) {
        return Log(ctl);
    }
    return jex::UsageError("ctl", ("bad command or arguments: \"" + command + "\" (see jex help)").c_str());
}

}  // namespace

JEX_COMMAND("ctl",
            "[--socket PATH|--dir DIR] [--adapter N] [--json] adapters|info|signature|tid BUS TARGET|blink|"
            "params TID GROUP|passthru FILE [--reply BYTES]|options BITS|quiesce-reset|log",
            "send management requests to the driver of a running `jex host`", RunCtl);
