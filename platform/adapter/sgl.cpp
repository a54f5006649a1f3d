/*
 * Reads a message's scatter/gather elements into a fixed array, then treats a run of them as one
 * continuous buffer. ParseSgList fills the list from the frame, and BufferEnd finds where one
 * buffer stops, which gives a caller the [first, last) range the other functions take. DmaToSgl
 * and DmaFromSgl share one walk that turns a buffer offset into host addresses and differ only in
 * the bus call.
 */
#include "platform/adapter/sgl.h"

#include "platform/adapter/i2o.h"
#include "platform/adapter/wire.h"

namespace adapter {

std::uint64_t SgList::TotalLength() const
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += elements[i].length;
    return total;
}

std::size_t SgList::BufferEnd(std::size_t first) const
{
    // With no end flag from `first` on, the buffer runs to the end of the list.
    for (std::size_t i = first; i < count; ++i)
        if (elements[i].flags & (i2o::kSgEndOfBuffer | i2o::kSgLast))
            return i + 1;
    return count;
}

bool ParseSgList(const std::uint8_t *message, std::uint32_t words, std::uint32_t offset_words,
                 SgList *list)
{
    list->count = 0;
    // An element takes two words, so w + 2 keeps both reads inside the message.
    for (std::uint32_t w = offset_words; w + 2 <= words && list->count < kMaxSgElements; w += 2) {
        std::uint32_t head = wire::Le32(message + 4 * w);
        // A head of 0x10000200 gives flags 0x10 and a length of 0x200 bytes.
        SgElement e{head & 0x00FFFFFF, static_cast<std::uint8_t>(head >> 24),
                    wire::Le32(message + 4 * w + 4)};
        if ((e.flags & i2o::kSgTypeMask) != i2o::kSgSimple)
            return false;
        list->elements[list->count++] = e;
        if (e.flags & i2o::kSgLast)
            break;
    }
    return true;
}

namespace {

// False does not mean that nothing moved: pieces before a refused address, or before the end of a
// short buffer, have already gone. A zero length succeeds without calling `move`.
template <typename Move>
bool Walk(const SgList &list, std::size_t first, std::size_t last, std::uint64_t offset,
          std::size_t length, Move move)
{
    std::size_t done = 0;
    for (std::size_t i = first; i < last && done < length; ++i) {
        const SgElement &e = list.elements[i];
        // Offset 5000 into elements of 4096 and 8192 bytes skips the first and leaves 904 for the
        // second.
        if (offset >= e.length) {
            offset -= e.length;
            continue;
        }
        std::size_t piece = static_cast<std::size_t>(e.length - offset);
        if (piece > length - done)
            piece = length - done;
        if (!move(static_cast<std::uint64_t>(e.address) + offset, done, piece))
            return false;
        done += piece;
        offset = 0;
    }
    return done == length;
}

}  // namespace

bool DmaToSgl(scsiport::HostBus *bus, const SgList &list, std::size_t first, std::size_t last,
              std::uint64_t offset, const std::uint8_t *data, std::size_t length)
{
    return Walk(list, first, last, offset, length,
                [&](std::uint64_t phys, std::size_t at, std::size_t n) {
                    return bus->DmaWrite(phys, data + at, n);
                });
}

bool DmaFromSgl(scsiport::HostBus *bus, const SgList &list, std::size_t first, std::size_t last,
                std::uint64_t offset, std::uint8_t *data, std::size_t length)
{
    return Walk(list, first, last, offset, length,
                [&](std::uint64_t phys, std::size_t at, std::size_t n) {
                    return bus->DmaRead(phys, data + at, n);
                });
}

bool SglPiece(const SgList &list, std::size_t first, std::size_t last, std::uint64_t offset,
              std::size_t length, std::uint64_t *phys)
{
    for (std::size_t i = first; i < last; ++i) {
        const SgElement &e = list.elements[i];
        if (offset >= e.length) {
            offset -= e.length;
            continue;
        }
        // The offset is below e.length here, so the subtraction cannot wrap.
        if (length > e.length - offset)
            return false;
        *phys = static_cast<std::uint64_t>(e.address) + offset;
        return true;
    }
    return false;
}

}  // namespace adapter
