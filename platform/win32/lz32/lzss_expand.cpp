#include "platform/win32/lz32/lzss_expand.h"

#include <cstring>

namespace win32::lz {
namespace {

// Copies one match of `length` bytes from `distance` bytes back. Copies that
// overlap their own output go byte by byte, as the window does; others move
// a fixed 18 bytes (the longest match), which the buffer's slack allows.
inline std::uint8_t *CopyMatch(std::uint8_t *out, unsigned distance, unsigned length,
                               const std::uint8_t *history)
{
    const std::uint8_t *from = out - distance;
    if (from >= history) {
        if (distance >= kMaxMatch) {
            std::memcpy(out, from, 16);
            std::memcpy(out + 16, from + 16, 2);
        } else {
            for (unsigned i = 0; i < length; ++i) {
                out[i] = from[i];
            }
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
            while (inEnd - ip >= static_cast<std::ptrdiff_t>(kMaxGroupInput) &&
                   outStop - op >= static_cast<std::ptrdiff_t>(kMaxGroupOutput)) {
                unsigned c = *ip++;
                for (int i = 0; i < 8; ++i, c >>= 1) {
                    if (c & 1) {
                        *op++ = *ip++;
                        windowPos = (windowPos + 1) & kWindowMask;
                    } else {
                        op = ExpandMatch(ip[0], ip[1], windowPos, op, history);
                        ip += 2;
                    }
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
    if (capacity < kMaxMatch || header.expandedSize > capacity - kMaxMatch) {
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
        out.resize(std::size_t{header.expandedSize} + kMaxMatch);
    }
    std::size_t expanded = 0;
    ExpandStatus status = SzddExpandInto(in, size, out.data(), out.size(), expanded);
    out.resize(status == ExpandStatus::Ok ? expanded : 0);
    return status;
}

}  // namespace win32::lz
