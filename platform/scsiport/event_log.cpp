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

EventLog::EventLog(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void EventLog::Add(const EventLogEntry &entry)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (entries_.size() == capacity_) {
        entries_.pop_front();
        ++overwritten_;
    }
    entries_.push_back(entry);
}

std::vector<EventLogEntry> EventLog::Entries() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::uint64_t EventLog::Overwritten() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return overwritten_;
}

std::string EventLog::Format() const
{
    std::vector<EventLogEntry> entries;
    std::uint64_t overwritten = 0;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        entries.assign(entries_.begin(), entries_.end());
        overwritten = overwritten_;
    }
    std::string out;
    if (overwritten != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "(%" PRIu64 " older %s overwritten)\n", overwritten,
                      overwritten == 1 ? "entry" : "entries");
        out += line;
    }
    for (const EventLogEntry &entry : entries) {
        char when[48];
        std::snprintf(when, sizeof when, "%10.6f s  ", static_cast<double>(entry.time) / 1e9);
        out += when;
        out += FormatEntry(entry);
        out += '\n';
    }
    return out;
}

}  // namespace scsiport
