// What the adapter benchmarks share: the disk image they read, the direct
// read of that image that each of them is measured against in the same run,
// and the cost of a hand-off between two threads in that run.
#pragma once

#include <cstdint>
#include <string>

namespace adapter::bench {

inline constexpr std::uint64_t kImageBlocks = 64 * 2048;  // 64 MiB of 512-byte blocks

// The image: made on first use with data in every block, so that reads come
// from the page cache, and removed by RemoveImage.
const std::string &Image();
void RemoveImage();

// The LBA of the n-th read of a random 4 KiB pattern from `seed`; the same
// sequence for every reader given the same seed.
std::uint32_t RandomLba(std::uint64_t seed, std::uint64_t n);

}  // namespace adapter::bench

// Counted by the replaced global operator new (bench/scsiport/allocation_count.cpp).
std::uint64_t AllocationCount();

namespace adapter::bench {
using ::AllocationCount;
}  // namespace adapter::bench
