// The verifier: what the port driver found wrong on the miniport's side of
// the contract (or in what a hardware model did to host memory). Each
// finding names the adapter, the request and what was wrong; a test fails
// on any.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scsiport/hardware.h"

struct SCSI_REQUEST_BLOCK;

namespace scsiport {

enum class Violation {
    CompletedTwice,          // RequestComplete for a request already completed
    UnknownSrb,              // RequestComplete for an SRB the port driver does not own
    NeverCompleted,          // outstanding at a drain, a shutdown or after repeated timeouts
    CallbackOverlap,         // a callback entered while another of the adapter runs
    NotificationOutOfPlace,  // a notification or routine outside its calling context
    PhysicalAddressOutside,  // translation asked for memory that is neither the
                             // request's buffer nor the uncached extension
    TouchedAfterCompletion,  // a completed SRB or SRB extension was written
    InvalidSrbStatus,        // completed with a status that is not an SRB status
    InterruptStorm,          // asserted interrupt that HwInterrupt never claims
    BadAddressWord,          // a 32-bit address word nobody handed out
    BadArgument,             // an unknown extension, mapping or bus data request
    DmaOutside,              // a hardware model reached memory not handed out
    WorkNeverEnds,           // work keeps falling due and nothing happens; a wait ended
};

const char *ViolationName(Violation kind);

struct Finding {
    Nanoseconds time;
    std::int32_t adapter;            // -1: not tied to an adapter
    Violation kind;
    const SCSI_REQUEST_BLOCK *srb;   // the caller's record, or null
    std::uint32_t request;           // request number, 0 when none
    std::string what;
};

// "adapter 0, request 7: completed twice: ..."
std::string FormatFinding(const Finding &finding);

// Keeps the first kMaxFindings findings and counts the rest, so that a
// miniport that goes wrong in a loop cannot exhaust memory.
class Verifier {
public:
    static constexpr std::size_t kMaxFindings = 10000;

    void Report(Finding finding);
    std::vector<Finding> All() const;
    // All findings, the ones not kept included.
    std::size_t Count() const;
    // Kept findings of one kind.
    std::size_t Count(Violation kind) const;
    // Every finding on its own line; empty when there are none.
    std::string Format() const;

private:
    mutable std::mutex mutex_;
    std::vector<Finding> findings_;
    std::size_t dropped_ = 0;
};

}  // namespace scsiport
