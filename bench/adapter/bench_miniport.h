// A minimal miniport for the adapter model, for benchmarks: it brings the
// IOP up through its registers, sends each SCSI request of target 0, LUN 0
// as one private SCSI execute message to the disk at kBenchDiskTid, and
// completes requests from the replies in HwInterrupt. No recovery, no
// management requests: only what a request path needs, so that a
// benchmark measures the port driver, the firmware and the disk.
#pragma once

#include <cstdint>

#include "platform/scsiport/miniport.h"

namespace adapter::bench {

// The TID the benchmark's adapter gives its one disk.
inline constexpr std::uint16_t kBenchDiskTid = 0x020;

ULONG BenchMiniportDriverEntry(PVOID Argument1, PVOID Argument2);

}  // namespace adapter::bench
