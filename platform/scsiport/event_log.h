// The system event log as the port driver keeps it: one entry per
// ScsiPortLogError call of a miniport, and the port driver's own entries
// (request timeouts), with the time and the adapter. Like the system's log
// it has a size and overwrites its oldest entries as needed, so that an
// adapter that keeps failing for days neither fills the host's memory nor
// makes the log too long to hand to a reader; it counts what it overwrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scsiport/hardware.h"

namespace scsiport {

struct EventLogEntry {
    Nanoseconds time;
    std::uint32_t adapter;
    std::uint8_t path_id;
    std::uint8_t target_id;
    std::uint8_t lun;
    std::uint32_t error_code;  // SP_* error code
    std::uint32_t unique_id;
    bool from_port;            // written by the port driver, not the miniport
    bool operator==(const EventLogEntry &) const = default;
};

// A person's reading of an error code ("internal adapter error").
const char *ErrorCodeText(std::uint32_t error_code);

// "adapter 0: internal adapter error 0x707", with the unit when it is not
// 0/0/0 ("adapter 1 (bus 0, target 3, lun 0): request timeout 0x0").
std::string FormatEntry(const EventLogEntry &entry);

class EventLog {
public:
    // Entries kept by default: a few hundred kilobytes as text.
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit EventLog(std::size_t capacity = kDefaultCapacity);
    void Add(const EventLogEntry &entry);
    // The entries kept, oldest first.
    std::vector<EventLogEntry> Entries() const;
    // Entries overwritten to make room for newer ones.
    std::uint64_t Overwritten() const;
    // Every entry on its own line, with its time in seconds first; after a
    // first line that says how many older entries were overwritten, if any.
    std::string Format() const;

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::deque<EventLogEntry> entries_;
    std::uint64_t overwritten_ = 0;
};

}  // namespace scsiport
