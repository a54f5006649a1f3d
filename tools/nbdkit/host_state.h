// The inside of a DiskHost, shared by its files: the adapter models, the
// port driver machine and the SRB helpers of the block path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapter/adapter.h"
#include "platform/scsiport/machine.h"
#include "tools/nbdkit/disk_host.h"

namespace hosting {

struct DiskHost::State {
    HostOptions options;
    std::vector<std::unique_ptr<adapter::Adapter>> models;
    std::unique_ptr<scsiport::Machine> machine;
    std::vector<Export> exports;
    bool stopped = false;
    // Reads and writes with the driver now, and the most at once.
    std::atomic<std::uint32_t> in_flight{0};
    std::atomic<std::uint32_t> most_in_flight{0};

    void Log(const std::string &line) const;
};

// Sense data and status of a finished request, for the messages.
std::string DescribeFailure(const SCSI_REQUEST_BLOCK &srb, const std::uint8_t *sense);

// Sends `srb` (its DataBuffer and sense buffer kept alive by the caller) and
// waits; requests completed BUSY, BUS_RESET or TIMEOUT, or refused for want
// of a request slot, are sent again up to `retries` times. Returns the last
// SrbStatus.
UCHAR ExecuteWithRetries(scsiport::Machine &machine, std::size_t adapter, SCSI_REQUEST_BLOCK *srb,
                         std::uint32_t retries);

// The errno a failed request stands for.
int ErrnoOf(const SCSI_REQUEST_BLOCK &srb, const std::uint8_t *sense);

}  // namespace hosting
