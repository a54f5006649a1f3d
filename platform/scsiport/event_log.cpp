#include "platform/scsiport/event_log.h"

#include <cinttypes>
#include <cstdio>

#include "platform/scsiport/miniport.h"

namespace scsiport {

const char *ErrorCodeText(std::uint32_t error_code)
{
    switch (error_code) {
    case SP_BUS_PARITY_ERROR: return "bus parity error";
    case SP_UNEXPECTED_DISCONNECT: return "unexpected disconnect";
    case SP_INVALID_RESELECTION: return "invalid reselection";
    case SP_BUS_TIME_OUT: return "bus time out";
    case SP_PROTOCOL_ERROR: return "protocol error";
    case SP_INTERNAL_ADAPTER_ERROR: return "internal adapter error";
    case SP_REQUEST_TIMEOUT: return "request timeout";
    case SP_IRQ_NOT_RESPONDING: return "interrupt not responding";
    case SP_BAD_FW_WARNING: return "bad firmware warning";
    case SP_BAD_FW_ERROR: return "bad firmware error";
    default: return "error";
    }
}

std::string FormatEntry(const EventLogEntry &entry)
{
    char text[160];
    const bool has_unit = entry.path_id != 0 || entry.target_id != 0 || entry.lun != 0;
    const char *code = ErrorCodeText(entry.error_code);
    if (has_unit) {
        std::snprintf(text, sizeof text, "adapter %" PRIu32 " (bus %u, target %u, lun %u): %s 0x%" PRIx32,
                      entry.adapter, entry.path_id, entry.target_id, entry.lun, code, entry.unique_id);
    } else {
        std::snprintf(text, sizeof text, "adapter %" PRIu32 ": %s 0x%" PRIx32, entry.adapter, code,
                      entry.unique_id);
    }
    std::string line = text;
    if (code == ErrorCodeText(0)) {
        // A code without a name: show the code itself.
        std::snprintf(text, sizeof text, " (code 0x%" PRIx32 ")", entry.error_code);
        line += text;
    }
    if (entry.from_port) {
        line += " [port driver]";
    }
    return line;
}

void EventLog::Add(const EventLogEntry &entry)
{
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(entry);
}

std::vector<EventLogEntry> EventLog::Entries() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_;
}

std::string EventLog::Format() const
{
    std::string out;
    for (const EventLogEntry &entry : Entries()) {
        char when[48];
        std::snprintf(when, sizeof when, "%10.6f s  ", static_cast<double>(entry.time) / 1e9);
        out += when;
        out += FormatEntry(entry);
        out += '\n';
    }
    return out;
}

}  // namespace scsiport
