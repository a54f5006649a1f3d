#include "platform/win32/lz32/lzss_expand.h"

#include <cstring>

namespace win32::lz {
namespace {

// Copies one match of `length` bytes from `distance` bytes back, in fixed
// steps that cover the longest match: 16 + 2 bytes when the source lies
// wholly behind the output; 8-byte steps from 8 bytes back on, each reading
// only bytes written before it, so overlapping matches come out as the
// window gives them. The bytes past `length` fall in the buffer's slack and
// are overwritten by what follows. Closer matches go byte by byte.
inline std::uint8_t *CopyMatch(std::uint8_t *out, unsigned distance, unsigned length,
                               const std::uint8_t *history)
{
    const std::uint8_t *from = out - distance;
    if (from >= history) {
        if (distance >= kMaxMatch) {
            std::memcpy(out, from, 16);
            std::memcpy(out + 16, from + 16, 2);
        } else if (distance >= 8) {
            std::memcpy(out, from, 8);
            std::memcpy(out + 8, from + 8, 8);
            std::memcpy(out + 16, from + 16, 8);
        } else if (distance == 1) {
            std::memset(out, from[0], 24);  // a run of one byte
        } else {
            // A period of 2 to 7 bytes: lay down 8 bytes one by one, then
            // repeat from `step` back, the first multiple of the period of
            // at least 8, so every 8-byte step reads only bytes written.
            static constexpr unsigned kStep[8] = {0, 8, 8, 9, 8, 10, 12, 14};
            for (unsigned i = 0; i < 8; ++i) {
                out[i] = from[i];
            }
            unsigned step = kStep[distance];
            std::memcpy(out + 8, out + 8 - step, 8);
            std::memcpy(out + 16, out + 16 - step, 8);
        }
    } else {
        // Only while fewer than 4096 bytes have been expanded: bytes before
        // the buffer are the window's initial spaces.
        for (unsigned i = 0; i < length; ++i) {
            out[i] = (from + i < history) ? kWindowFill : from[i];
        }
    }
    return out + length;
}

inline std::uint8_t *ExpandMatch(unsigned b1, unsigned b2, unsigned &windowPos, std::uint8_t *out,
                                 const std::uint8_t *history)
{
    unsigned position = b1 | ((b2 & 0xF0) << 4);
    unsigned length = (b2 & 0x0F) + kMinMatch;
    unsigned distance = (windowPos - position) & kWindowMask;
    if (distance == 0) {
        distance = kWindowSize;
    }
    windowPos = (windowPos + length) & kWindowMask;
    return CopyMatch(out, distance, length, history);
}

// Input the fast path may read past the items of a group: a literal is
// moved with the same 24-byte copy as a match.
constexpr unsigned kFastReadAhead = 24;

// One item of a group on the fast path, where the input holds a whole group
// and kFastReadAhead bytes more, the output has room for a whole group, and
// the buffer holds a whole window behind the output (so no match reaches
// before `history`).
// A literal and a match that lies 8 or more bytes back in the buffer take
// the same branch-free copy (a literal is a copy of one byte from the
// input), so the unpredictable literal-or-match choice costs no branch.
inline std::uint8_t *ExpandItem(unsigned literal, const std::uint8_t *&ip, unsigned &windowPos,
                                std::uint8_t *op, const std::uint8_t *history)
{
    unsigned b1 = ip[0];
    unsigned b2 = ip[1];
    unsigned position = b1 | ((b2 & 0xF0) << 4);
    unsigned distance = (windowPos - position) & kWindowMask;
    distance = distance == 0 ? kWindowSize : distance;
    const std::uint8_t *matchFrom = op - distance;
    if (!literal && distance < 8) {
        op = ExpandMatch(b1, b2, windowPos, op, history);
        ip += 2;
        return op;
    }
    unsigned length = literal ? 1 : (b2 & 0x0F) + kMinMatch;
    const std::uint8_t *from = literal ? ip : matchFrom;
    std::memcpy(op, from, 8);
    std::memcpy(op + 8, from + 8, 8);
    std::memcpy(op + 16, from + 16, 8);
    ip += 2 - literal;
    windowPos = (windowPos + length) & kWindowMask;
    return op + length;
}

}  // namespace

void LzssExpand(LzssState &state, const std::uint8_t *&in, const std::uint8_t *inEnd,
                std::uint8_t *&out, std::uint8_t *outStop, const std::uint8_t *history)
{
    const std::uint8_t *ip = in;
    std::uint8_t *op = out;
    unsigned control = state.control;
    unsigned bitsLeft = state.bitsLeft;
    unsigned windowPos = state.windowPos;

    while (op < outStop) {
        if (bitsLeft == 0) {
            // Whole groups while input and output room allow: no per-item checks.
            while (inEnd - ip >= static_cast<std::ptrdiff_t>(kMaxGroupInput + kFastReadAhead) &&
                   outStop - op >= static_cast<std::ptrdiff_t>(kMaxGroupOutput) &&
                   op - history >= static_cast<std::ptrdiff_t>(kWindowSize)) {
                unsigned c = *ip++;
                if (c == 0xFF) {  // eight literals
                    std::memcpy(op, ip, 8);
                    op += 8;
                    ip += 8;
                    windowPos = (windowPos + 8) & kWindowMask;
                    continue;
                }
                for (int i = 0; i < 8; ++i, c >>= 1) {
                    op = ExpandItem(c & 1, ip, windowPos, op, history);
                }
            }
            if (op >= outStop || ip == inEnd) {
                break;
            }
            control = *ip++;
            bitsLeft = 8;
        }
        if (control & 1) {
            if (ip == inEnd) {
                break;
            }
            *op++ = *ip++;
            windowPos = (windowPos + 1) & kWindowMask;
        } else {
            if (inEnd - ip < 2) {
                break;
            }
            op = ExpandMatch(ip[0], ip[1], windowPos, op, history);
            ip += 2;
        }
        control >>= 1;
        --bitsLeft;
    }

    in = ip;
    out = op;
    state.control = control;
    state.bitsLeft = bitsLeft;
    state.windowPos = windowPos;
}

ExpandStatus SzddExpandInto(const std::uint8_t *in, std::size_t size, std::uint8_t *out,
                            std::size_t capacity, std::size_t &expanded)
{
    SzddHeader header{};
    switch (ParseSzddHeader(in, size, header)) {
    case HeaderKind::Plain: return ExpandStatus::NotSzdd;
    case HeaderKind::Truncated: return ExpandStatus::Truncated;
    case HeaderKind::Szdd: break;
    }
    if (header.mode != kSzddModeA) {
        return ExpandStatus::UnknownMode;
    }
    if (capacity < kExpandSlack || header.expandedSize > capacity - kExpandSlack) {
        return ExpandStatus::TooLarge;
    }
    LzssState state;
    const std::uint8_t *ip = in + kSzddHeaderSize;
    std::uint8_t *op = out;
    std::uint8_t *stop = out + header.expandedSize;
    LzssExpand(state, ip, in + size, op, stop, out);
    if (op < stop) {
        return ExpandStatus::Truncated;
    }
    expanded = header.expandedSize;
    return ExpandStatus::Ok;
}

ExpandStatus SzddExpand(const std::uint8_t *in, std::size_t size, std::vector<std::uint8_t> &out,
                        std::size_t maxSize)
{
    SzddHeader header{};
    if (ParseSzddHeader(in, size, header) == HeaderKind::Szdd && header.mode == kSzddModeA) {
        if (header.expandedSize > maxSize) {
            return ExpandStatus::TooLarge;
        }
        out.resize(std::size_t{header.expandedSize} + kExpandSlack);
    }
    std::size_t expanded = 0;
    ExpandStatus status = SzddExpandInto(in, size, out.data(), out.size(), expanded);
    out.resize(status == ExpandStatus::Ok ? expanded : 0);
    return status;
}

}  // namespace win32::lz
