// Scatter/gather lists of messages: parsed from the frame into a fixed
// array, and used to move data by DMA element by element, so that a wrong
// list shows as wrong data in host memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/scsiport/hardware.h"

namespace adapter {

struct SgElement {
    std::uint32_t length;   // bits 0-23 of word 0
    std::uint8_t flags;     // bits 24-31 of word 0
    std::uint32_t address;  // word 1
};

// Most elements a message can carry (a 1024-word frame holds 512).
inline constexpr std::size_t kMaxSgElements = 512;

struct SgList {
    std::size_t count = 0;
    SgElement elements[kMaxSgElements];

    std::uint64_t TotalLength() const;
    // Elements [first, first + n) that make up the buffer starting at element
    // `first`: up to and including one with end-of-buffer or last set.
    std::size_t BufferEnd(std::size_t first) const;
};

// Parses the elements from word `offset_words` to the end of the message
// (`words` words at `message`). Returns false for an element that is not a
// simple address element; stops after an element flagged last.
bool ParseSgList(const std::uint8_t *message, std::uint32_t words, std::uint32_t offset_words,
                 SgList *list);

// Moves `length` bytes between `data` and the buffer made of elements
// [first, last), starting `offset` bytes into that buffer. Returns false when
// the buffer is shorter or the host refuses an address.
bool DmaToSgl(scsiport::HostBus *bus, const SgList &list, std::size_t first, std::size_t last,
              std::uint64_t offset, const std::uint8_t *data, std::size_t length);
bool DmaFromSgl(scsiport::HostBus *bus, const SgList &list, std::size_t first, std::size_t last,
                std::uint64_t offset, std::uint8_t *data, std::size_t length);
// The physical address of bytes [offset, offset + length) of the buffer
// in elements [first, last), when they lie in one element; false otherwise.
bool SglPiece(const SgList &list, std::size_t first, std::size_t last, std::uint64_t offset,
              std::size_t length, std::uint64_t *phys);

}  // namespace adapter
