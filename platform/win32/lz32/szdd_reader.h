// Streaming expansion of an SZDD file read through the C runtime layer: the
// object behind every LZ32 handle of a compressed file. It reads the
// compressed stream in chunks and expands it into a buffer that keeps the
// last 4096 bytes as the window, so memory stays bounded whatever the file
// or its header claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/lz32/lzss_expand.h"
#include "platform/win32/lz32/szdd_format.h"

namespace win32::lz {

enum class ReadStatus {
    Ok,         // bytes are available
    End,        // every expanded byte has been handed out
    Truncated,  // the stream ended before the header's expanded size
    IoError,    // the source could not be read
};

class SzddReader {
public:
    // `fd` is open on the SZDD file; the stream begins at `streamStart` (just
    // after the header). The reader does not own the descriptor.
    SzddReader(int fd, long streamStart, const SzddHeader &header);
    SzddReader(const SzddReader &) = delete;
    SzddReader &operator=(const SzddReader &) = delete;

    // Hands out the next expanded bytes without copying them: on Ok, `data`
    // and `size` (at least 1) stay valid until the next call. Truncated and
    // IoError stick: later calls answer the same.
    ReadStatus Next(const std::uint8_t *&data, std::size_t &size);

    // Copies up to `count` expanded bytes to `buffer`; `done` receives how
    // many. Ok when `done` > 0 or `count` is 0, End at the end.
    ReadStatus Read(void *buffer, std::size_t count, std::size_t &done);

    // Moves the read position to `position` (0 to the expanded size). Going
    // back restarts the expansion from the stream's start; going forward
    // expands and drops the bytes between.
    ReadStatus SeekTo(std::uint32_t position);

    std::uint32_t Position() const { return position_; }
    std::uint32_t ExpandedSize() const { return header_.expandedSize; }
    const SzddHeader &Header() const { return header_; }

private:
    static constexpr std::size_t kInChunk = 64 * 1024;
    static constexpr std::size_t kOutChunk = 64 * 1024;
    // Output buffer: window history, one chunk, and the slack expansion may
    // write past the chunk.
    static constexpr std::size_t kOutSize = kWindowSize + kOutChunk + kExpandSlack;

    ReadStatus Fill();
    bool Restart();

    int fd_;
    long streamStart_;
    SzddHeader header_;
    LzssState state_;
    std::unique_ptr<std::uint8_t[]> in_;
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t inPos_ = 0;   // next unread compressed byte in in_
    std::size_t inEnd_ = 0;   // end of compressed bytes in in_
    bool inEof_ = false;      // the source has no more bytes
    std::size_t outRead_ = 0;   // next expanded byte to hand out
    std::size_t outWrite_ = 0;  // end of expanded bytes in out_
    std::uint32_t expanded_ = 0;  // bytes expanded so far (at most the expanded size)
    std::uint32_t position_ = 0;  // bytes handed out so far
    ReadStatus failure_ = ReadStatus::Ok;
};

}  // namespace win32::lz
