// The adapter model's inner records, shared by its source files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/adapter/adapter.h"
#include "platform/adapter/scsi_disk.h"
#include "platform/adapter/sgl.h"
#include "platform/adapter/wire.h"

namespace adapter {

// Staging buffer of one request: block I/O moves at most this much per step.
inline constexpr std::uint32_t kChunkBytes = 256 * 1024;

// One message the firmware has taken, from dispatch until its reply is
// posted. Slots are made at start; their buffers keep their capacity, so a
// message costs no allocation once every slot has been used.
struct Adapter::Slot {
    bool busy = false;
    bool zombie = false;      // abandoned by a reset while its disk job runs
    bool io_running = false;  // a disk job of this slot is with the workers
    bool executing = false;   // a SCSI command is under way and may be aborted
    // Changes each time the slot is freed or abandoned; a disk worker reading
    // straight into the host's memory checks it, hence atomic.
    std::atomic<std::uint32_t> generation{0};
    std::uint32_t mfa = 0;
    std::uint32_t words = 0;            // message size actually copied
    std::vector<std::uint8_t> message;  // frame_size_words * 4 bytes
    std::uint8_t function = 0;
    std::uint16_t target = 0;

    // The reply being built.
    std::uint8_t reply[i2o::kReplyMaxBytes] = {};
    std::uint32_t reply_words = 0;
    bool delayed = false;  // the reply was held back once by a DelayReply fault

    // SCSI execute state.
    Device *device = nullptr;
    SgList sgl;
    std::uint64_t capacity = 0;  // bytes the host's buffer takes: min(ByteCount, SGL)
    std::uint16_t scb_flags = 0;
    ScsiPlan plan;
    std::uint64_t done_bytes = 0;
    std::uint32_t chunk_blocks = 0;
    bool in_host = false;         // the chunk read went straight into the host's buffer
    std::uint8_t terminated = 0;  // HBA status to answer with instead (abort, reset)
    std::uint32_t transaction_context = 0;
    std::vector<std::uint8_t> staging;
};

struct Adapter::Event {
    enum Kind { IopReady, OutboundInitDone, DiskDue, ReplyDue, FaultTime };
    std::uint64_t due;
    std::uint64_t seq;
    int kind;
    std::uint32_t slot;
    std::uint32_t generation;
    std::uint64_t arg;
    // Heap order: earliest due first, then in scheduling order.
    bool operator<(const Event &o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

struct Adapter::FaultState {
    FaultConfig config;
    std::uint32_t armed = 0;     // applications left
    std::uint32_t triggers = 0;  // random triggers so far
};

// Little helpers over the message bytes of a slot.
inline std::uint32_t MessageWord(const std::vector<std::uint8_t> &m, std::uint32_t word)
{
    return wire::Le32(m.data() + 4 * word);
}

}  // namespace adapter
