#include "platform/scsiport/host_memory.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace scsiport {

namespace {

std::uintptr_t PageOf(const void *address)
{
    return reinterpret_cast<std::uintptr_t>(address) / kPageSize;
}

std::uint32_t PageOffset(const void *address)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) % kPageSize);
}

}  // namespace

bool DmaMapping::Contains(const void *address) const
{
    const auto *byte = static_cast<const std::uint8_t *>(address);
    return host != nullptr && std::less_equal<const std::uint8_t *>()(host, byte) &&
           std::less<const std::uint8_t *>()(byte, host + length);
}

PhysicalMemory::PhysicalMemory(std::uint64_t ram_base, std::uint32_t ram_pages)
    : ram_base_(ram_base), frames_(ram_pages)
{
}

std::int64_t PhysicalMemory::FindFree(std::uint32_t count) const
{
    const std::uint32_t total = static_cast<std::uint32_t>(frames_.size());
    if (count == 0 || count > total) {
        return -1;
    }
    // First fit from the cursor, wrapping once; requests are mostly freed in
    // the order they were mapped, so the search is short.
    std::uint32_t start = cursor_ % total;
    for (std::uint32_t scanned = 0; scanned < total + count;) {
        if (start + count > total) {
            scanned += total - start;
            start = 0;
            continue;
        }
        std::uint32_t run = 0;
        while (run < count && frames_[start + run].state.load(std::memory_order_relaxed) == kFree) {
            ++run;
        }
        if (run == count) {
            return start;
        }
        scanned += run + 1;
        start += run + 1;
        if (start >= total) {
            start = 0;
        }
    }
    return -1;
}

bool PhysicalMemory::Map(DmaMapping &mapping, const void *buffer, std::uint32_t length,
                         std::uint32_t run_pages)
{
    assert(mapping.frames.empty());
    if (length == 0) {
        mapping.host = static_cast<const std::uint8_t *>(buffer);
        mapping.length = 0;
        return true;
    }
    const auto *first = static_cast<const std::uint8_t *>(buffer);
    const std::uint32_t pages =
        static_cast<std::uint32_t>(PageOf(first + length - 1) - PageOf(first) + 1);
    const std::uint32_t runs = run_pages == 0 ? 1 : (pages + run_pages - 1) / run_pages;
    const std::uint32_t span = pages + runs - 1;  // one free frame between runs

    std::lock_guard<ShortLock> hold(mutex_);
    const std::int64_t base = FindFree(span);
    if (base < 0) {
        return false;
    }
    mapping.host = first;
    mapping.length = length;
    std::uint32_t frame = static_cast<std::uint32_t>(base);
    for (std::uint32_t page = 0; page < pages; ++page) {
        if (run_pages != 0 && page != 0 && page % run_pages == 0) {
            ++frame;  // the gap that ends a run
        }
        // Bytes of this page that belong to the buffer.
        const std::uint8_t *page_first = page == 0 ? first : first + (page * kPageSize - PageOffset(first));
        const std::uint8_t *page_end = std::min(first + length, page_first + (kPageSize - PageOffset(page_first)));
        Frame &f = frames_[frame];
        f.lo = static_cast<std::uint16_t>(PageOffset(page_first));
        f.hi = static_cast<std::uint16_t>(f.lo + (page_end - page_first));
        f.at_lo = const_cast<std::uint8_t *>(page_first);
        f.state.store(kMapped, std::memory_order_release);
        mapping.frames.push_back(frame);
        ++frame;
    }
    cursor_ = frame;
    return true;
}

void PhysicalMemory::Unmap(DmaMapping &mapping)
{
    {
        std::lock_guard<ShortLock> hold(mutex_);
        Withdraw(mapping, kFree);
    }
    mapping.frames.clear();
    mapping.host = nullptr;
    mapping.length = 0;
}

void PhysicalMemory::Retire(DmaMapping &mapping)
{
    {
        std::lock_guard<ShortLock> hold(mutex_);
        Withdraw(mapping, kRetired);
    }
    // The frames stay listed for the Unmap that frees them; the buffer's
    // bytes are no longer named.
    mapping.host = nullptr;
    mapping.length = 0;
}

void PhysicalMemory::Withdraw(DmaMapping &mapping, std::uint8_t to)
{
    for (std::uint32_t frame : mapping.frames) {
        frames_[frame].state.store(kDying);
    }
    // An access that pinned a frame before it saw it dying ends first (a
    // fill lasts one cached disk read).
    for (std::uint32_t frame : mapping.frames) {
        while (frames_[frame].pins.load() != 0) {
            CpuPause();
        }
    }
    for (std::uint32_t frame : mapping.frames) {
        Frame &f = frames_[frame];
        f.at_lo = nullptr;
        f.lo = f.hi = 0;
        f.state.store(to, std::memory_order_relaxed);
    }
}

std::uint64_t PhysicalMemory::Translate(const DmaMapping &mapping, const void *address,
                                        std::uint32_t *run_length) const
{
    if (!mapping.Contains(address) || mapping.frames.empty()) {
        *run_length = 0;
        return 0;
    }
    const auto *byte = static_cast<const std::uint8_t *>(address);
    std::size_t index = PageOf(byte) - PageOf(mapping.host);
    const std::uint64_t phys = ram_base_ + std::uint64_t{mapping.frames[index]} * kPageSize + PageOffset(byte);
    std::size_t last = index;
    while (last + 1 < mapping.frames.size() && mapping.frames[last + 1] == mapping.frames[last] + 1) {
        ++last;
    }
    const std::uint8_t *end = mapping.host + mapping.length;
    const std::uint8_t *run_end = last + 1 < mapping.frames.size()
                                      ? byte + ((last - index + 1) * kPageSize - PageOffset(byte))
                                      : end;
    *run_length = static_cast<std::uint32_t>(std::min(end, run_end) - byte);
    return phys;
}

void *PhysicalMemory::HostAddress(const DmaMapping &mapping, std::uint64_t phys) const
{
    if (phys < ram_base_) {
        return nullptr;
    }
    const std::uint64_t frame = (phys - ram_base_) / kPageSize;
    const auto offset = static_cast<std::uint32_t>((phys - ram_base_) % kPageSize);
    for (std::size_t i = 0; i < mapping.frames.size(); ++i) {
        if (mapping.frames[i] != frame) {
            continue;
        }
        std::lock_guard<ShortLock> hold(mutex_);
        const Frame &f = frames_[frame];
        if (f.state.load(std::memory_order_relaxed) == kMapped && offset >= f.lo && offset < f.hi) {
            return f.at_lo + (offset - f.lo);
        }
    }
    return nullptr;
}

bool PhysicalMemory::InRam(std::uint64_t phys, std::uint64_t length) const
{
    const std::uint64_t end = ram_base_ + std::uint64_t{kPageSize} * frames_.size();
    return phys < end && phys + length > ram_base_;
}

template <typename Use>
bool PhysicalMemory::Access(std::uint64_t phys, std::size_t length, Use use) const
{
    if (length == 0) {
        return true;
    }
    if (phys < ram_base_ || length > std::uint64_t{kPageSize} * frames_.size() ||
        phys - ram_base_ > std::uint64_t{kPageSize} * frames_.size() - length) {
        return false;
    }
    const std::uint64_t first = (phys - ram_base_) / kPageSize;
    const std::uint64_t last = (phys - ram_base_ + length - 1) / kPageSize;
    for (std::uint64_t frame = first; frame <= last; ++frame) {
        frames_[frame].pins.fetch_add(1);
    }
    // Check every piece first, so that a refused access moves nothing.
    bool mapped = true;
    for (int pass = 0; pass < 2 && mapped; ++pass) {
        std::uint64_t at = phys;
        std::size_t left = length;
        std::size_t done = 0;
        while (left > 0) {
            const Frame &f = frames_[(at - ram_base_) / kPageSize];
            const auto offset = static_cast<std::uint32_t>((at - ram_base_) % kPageSize);
            if (pass == 0 && (f.state.load() != kMapped || offset < f.lo || offset >= f.hi)) {
                mapped = false;
                break;
            }
            const std::size_t piece = std::min<std::size_t>(left, f.hi - offset);
            if (pass == 1) {
                use(f.at_lo + (offset - f.lo), done, piece);
            }
            at += piece;
            left -= piece;
            done += piece;
        }
    }
    for (std::uint64_t frame = first; frame <= last; ++frame) {
        frames_[frame].pins.fetch_sub(1, std::memory_order_release);
    }
    return mapped;
}

bool PhysicalMemory::Read(std::uint64_t phys, void *out, std::size_t length) const
{
    auto *dest = static_cast<std::uint8_t *>(out);
    return Access(phys, length, [dest](std::uint8_t *host, std::size_t done, std::size_t piece) {
        std::memcpy(dest + done, host, piece);
    });
}

bool PhysicalMemory::Write(std::uint64_t phys, const void *in, std::size_t length)
{
    const auto *src = static_cast<const std::uint8_t *>(in);
    return Access(phys, length, [src](std::uint8_t *host, std::size_t done, std::size_t piece) {
        std::memcpy(host, src + done, piece);
    });
}

bool PhysicalMemory::Fill(std::uint64_t phys, std::size_t length, bool (*fill)(void *, std::uint8_t *, std::size_t),
                          void *context)
{
    if (length == 0) {
        return false;
    }
    // The pieces are gathered while the frames are pinned and the fill runs
    // on them at the end of the last one, still pinned.
    std::uint8_t *host = nullptr;
    std::uint8_t *next = nullptr;
    bool contiguous = true;
    bool filled = false;
    const bool mapped = Access(phys, length, [&](std::uint8_t *piece, std::size_t done, std::size_t bytes) {
        contiguous = contiguous && (next == nullptr || piece == next);
        host = host != nullptr ? host : piece;
        next = piece + bytes;
        if (done + bytes == length && contiguous) {
            filled = fill(context, host, length);
        }
    });
    return mapped && filled;
}

std::uint32_t AddressWords::Publish(const void *address, std::size_t length)
{
    std::unique_lock<std::shared_mutex> hold(mutex_);
    const std::uint64_t word = next_word_;
    if (word + length >= 0xFFFFF000ull) {
        return 0;
    }
    regions_.push_back({reinterpret_cast<std::uintptr_t>(address), length,
                        static_cast<std::uint32_t>(word), true});
    const std::size_t index = regions_.size() - 1;
    by_host_.insert(std::upper_bound(by_host_.begin(), by_host_.end(), regions_[index].host,
                                     [this](std::uintptr_t host, std::size_t i) { return host < regions_[i].host; }),
                    index);
    // The next region starts on a fresh page of words, one page further on.
    next_word_ = ((word + length + kPageSize) / kPageSize + 1) * kPageSize;
    return static_cast<std::uint32_t>(word);
}

void AddressWords::Withdraw(const void *address)
{
    std::unique_lock<std::shared_mutex> hold(mutex_);
    for (std::size_t i = 0; i < regions_.size(); ++i) {
        if (regions_[i].live && regions_[i].host == reinterpret_cast<std::uintptr_t>(address)) {
            regions_[i].live = false;
            by_host_.erase(std::find(by_host_.begin(), by_host_.end(), i));
        }
    }
}

std::uint32_t AddressWords::ToWord(const void *address) const
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::shared_lock<std::shared_mutex> hold(mutex_);
    // The region with the highest start at or below the address, or one
    // before it when published regions nest.
    auto it = std::upper_bound(by_host_.begin(), by_host_.end(), at,
                               [this](std::uintptr_t host, std::size_t i) { return host < regions_[i].host; });
    while (it != by_host_.begin()) {
        --it;
        const Region &region = regions_[*it];
        if (at - region.host <= region.length) {
            return region.word + static_cast<std::uint32_t>(at - region.host);
        }
    }
    return 0;
}

void *AddressWords::ToPointer(std::uint32_t word) const
{
    std::shared_lock<std::shared_mutex> hold(mutex_);
    auto it = std::upper_bound(regions_.begin(), regions_.end(), word,
                               [](std::uint32_t w, const Region &r) { return w < r.word; });
    if (it == regions_.begin()) {
        return nullptr;
    }
    --it;
    if (!it->live || word - it->word > it->length) {
        return nullptr;
    }
    return reinterpret_cast<void *>(it->host + (word - it->word));
}

}  // namespace scsiport
