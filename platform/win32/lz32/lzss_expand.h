// The LZSS expansion loop of the SZDD format (see szdd_format.h), shared by
// the streaming reader behind the LZ32 handles and the memory-to-memory
// expansion.
//
// Output is one flat buffer. The 4096-byte window is not kept apart: a match
// names a window position, which is turned into a distance back from the
// current output byte. While fewer than 4096 bytes have been expanded some
// distances reach before the start of the buffer; those bytes are the
// window's initial spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/lz32/szdd_format.h"

namespace win32::lz {

// Where the expansion stands between calls: the control byte of the current
// group with its unused bits, and the window position of the next byte.
struct LzssState {
    unsigned control = 0;   // unused control bits, lowest next
    unsigned bitsLeft = 0;  // how many bits of `control` are unused
    unsigned windowPos = kWindowStart;
};

// Room the output buffer must have past the point where expansion stops:
// the last item may start just before it, and matches are copied in 8-byte
// steps (up to 24 bytes for a match of 18).
inline constexpr std::size_t kExpandSlack = 32;

// Expands items from [*in, inEnd) to *out until *out reaches outStop or the
// input holds less than the next item needs (a control byte, a literal, or
// both bytes of a match); an item is never taken in part, so the caller
// may add input and call again.
//
// `history` is the first byte of the output buffer: it must hold everything
// expanded so far up to 4096 bytes back (bytes before it read as spaces only
// when fewer than 4096 bytes have been expanded in all). The last item may
// end up to kMaxMatch - 1 bytes past outStop, and bytes up to kExpandSlack
// past outStop may be overwritten, so the buffer must reach that far.
void LzssExpand(LzssState &state, const std::uint8_t *&in, const std::uint8_t *inEnd,
                std::uint8_t *&out, std::uint8_t *outStop, const std::uint8_t *history);

// Result of a memory-to-memory expansion.
enum class ExpandStatus {
    Ok,
    NotSzdd,      // no SZDD magic
    Truncated,    // the header or the stream ends before the expanded size
    UnknownMode,  // a compression mode other than 'A'
    TooLarge,     // the expanded size exceeds what the caller allows
};

// Expands a whole SZDD file held in memory into `out` (resized to the
// expanded size). `maxSize` bounds the expanded size the header may claim,
// so a forged header cannot make the call allocate without limit.
ExpandStatus SzddExpand(const std::uint8_t *in, std::size_t size, std::vector<std::uint8_t> &out,
                        std::size_t maxSize);

// The same into a caller's buffer of `capacity` bytes, which must be at
// least the expanded size + kExpandSlack;
// `expanded` receives the expanded size. Returns TooLarge when the buffer
// is too small.
ExpandStatus SzddExpandInto(const std::uint8_t *in, std::size_t size, std::uint8_t *out,
                            std::size_t capacity, std::size_t &expanded);

}  // namespace win32::lz
