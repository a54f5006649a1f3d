// Host memory as the port driver models it.
//
// PhysicalMemory: RAM as 4096-byte physical frames. Any host buffer the
// adapter may reach (an extension the port driver allocates, or the data
// buffer of a request for its lifetime) is given fresh frames, one per host
// page the buffer touches, so a physical address always names exactly one
// byte of one buffer. A frame records the bytes of its page that belong to
// the buffer; DMA to any other byte is refused. The layout decides whether a
// buffer's frames form one physical run or several.
//
// AddressWords: the 32-bit words that stand for host addresses (see
// ScsiPortPointerToUlong). Each published region gets its own range of words
// with a gap before the next; a word outside every live region is refused.
//
// Both are safe to use from several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/scsiport/short_lock.h"

namespace scsiport {

inline constexpr std::uint32_t kPageSize = 4096;

// The frames given to one host buffer, in the order of its pages.
struct DmaMapping {
    const std::uint8_t *host = nullptr;  // first byte of the buffer
    std::uint32_t length = 0;
    std::vector<std::uint32_t> frames;   // reserve() once; Map reuses it

    bool Contains(const void *address) const;
};

class PhysicalMemory {
public:
    PhysicalMemory(std::uint64_t ram_base, std::uint32_t ram_pages);

    // Gives `buffer` frames; with run_pages N the frames come in runs of at
    // most N pages with a free frame between runs. False when RAM is full.
    bool Map(DmaMapping &mapping, const void *buffer, std::uint32_t length, std::uint32_t run_pages);
    void Unmap(DmaMapping &mapping);
    // For a buffer whose owner has gone while the adapter may still move
    // data for it: its frames refuse DMA from now on but are not given to
    // another buffer until Unmap, once the adapter is known to be done.
    void Retire(DmaMapping &mapping);

    // Physical address of `address` inside `mapping`, and the bytes
    // physically contiguous from there to the end of the buffer.
    std::uint64_t Translate(const DmaMapping &mapping, const void *address,
                            std::uint32_t *run_length) const;
    // The host byte of a physical address inside `mapping`, or null.
    void *HostAddress(const DmaMapping &mapping, std::uint64_t phys) const;

    // Bus-master access; false, moving nothing, unless every byte lies in
    // mapped buffers.
    bool Read(std::uint64_t phys, void *out, std::size_t length) const;
    bool Write(std::uint64_t phys, const void *in, std::size_t length);
    // HostBus::DmaFill: the range must lie in host-contiguous mapped bytes.
    // Fills and copies run side by side; Unmap of a buffer a fill writes
    // into waits for the fill to end, so a fill must not unmap its own.
    bool Fill(std::uint64_t phys, std::size_t length, bool (*fill)(void *, std::uint8_t *, std::size_t),
              void *context);

    bool InRam(std::uint64_t phys, std::uint64_t length) const;

private:
    enum : std::uint8_t { kFree, kMapped, kDying, kRetired };
    // A frame's host bytes are written by Map and cleared by Unmap under
    // mutex_. A DMA access takes no lock: it pins the frames it reaches,
    // then checks that each is mapped; Unmap marks its frames dying, then
    // waits until none is pinned. Either the access sees a frame dying (and
    // moves nothing) or Unmap sees it pinned (and waits), so the host bytes
    // of a buffer are never reached after Unmap returns, and a copy never
    // takes a lock whose cache line the mapping threads keep moving.
    struct Frame {
        std::uint8_t *at_lo = nullptr;  // host byte at page offset `lo`
        std::uint16_t lo = 0;
        std::uint16_t hi = 0;           // valid page offsets [lo, hi)
        std::atomic<std::uint8_t> state{kFree};
        mutable std::atomic<std::uint32_t> pins{0};
    };
    // Under mutex_: the frames of `mapping` refuse DMA, the accesses under
    // way have ended, and the frames are in state `to`.
    void Withdraw(DmaMapping &mapping, std::uint8_t to);
    // Finds `count` consecutive free frames; returns the first, or -1.
    std::int64_t FindFree(std::uint32_t count) const;
    // Pins the frames of [phys, phys + length), and when every byte lies in
    // mapped frames calls use(host, done, piece) for each piece in order;
    // unpins. False, calling nothing, when some byte does not.
    template <typename Use>
    bool Access(std::uint64_t phys, std::size_t length, Use use) const;

    std::uint64_t ram_base_;
    // Held for Map, Unmap and HostAddress.
    mutable ShortLock mutex_;
    std::vector<Frame> frames_;
    std::uint32_t cursor_ = 0;
};

class AddressWords {
public:
    // A range of words for [address, address + length]; 0 when the words
    // are used up.
    std::uint32_t Publish(const void *address, std::size_t length);
    // The region that starts at `address` is withdrawn; its words stay
    // reserved, so a stale word is refused.
    void Withdraw(const void *address);

    // 0 when `address` lies in no live region.
    std::uint32_t ToWord(const void *address) const;
    // Null when `word` lies in no live region.
    void *ToPointer(std::uint32_t word) const;

private:
    struct Region {
        std::uintptr_t host;
        std::size_t length;
        std::uint32_t word;
        bool live;
    };
    mutable std::shared_mutex mutex_;
    std::vector<Region> regions_;       // in the order of their words
    std::vector<std::size_t> by_host_;  // live regions, by host address
    std::uint64_t next_word_ = 0x10000000;
};

}  // namespace scsiport
