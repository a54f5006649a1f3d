// The system event log as the port driver keeps it: one entry per
// ScsiPortLogError call of a miniport, and the port driver's own entries
// (request timeouts), with the time and the adapter.
#pragma once

#include <cstdint>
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
    void Add(const EventLogEntry &entry);
    std::vector<EventLogEntry> Entries() const;
    // Every entry on its own line, with its time in seconds first.
    std::string Format() const;

private:
    mutable std::mutex mutex_;
    std::vector<EventLogEntry> entries_;
};

}  // namespace scsiport
