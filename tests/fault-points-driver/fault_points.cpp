#include "tests/fault-points-driver/fault_points.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jexi2o/bringup/extension.h"

namespace jexi2o::test {

const char *PointKindName(PointKind kind)
{
    switch (kind) {
    case PointKind::NoFreeFrame: return "no-free-frame";
    case PointKind::LostReply: return "lost-reply";
    case PointKind::FailedMessage: return "failed-message";
    }
    return "?";
}

std::vector<TakenMessage> TakenMessages(const std::vector<adapter::TraceEvent> &events)
{
    std::vector<TakenMessage> taken;
    for (const adapter::TraceEvent &event : events) {
        if (event.kind == adapter::TraceEvent::Kind::MessageTaken) {
            taken.push_back({static_cast<std::uint8_t>(event.a), event.b, event.time});
        }
    }
    return taken;
}

bool FaultAt(PointKind kind, const std::vector<TakenMessage> &reference, std::size_t n, adapter::FaultConfig *fault)
{
    if (n == 0 || n > reference.size()) {
        return false;
    }
    const std::uint8_t function = reference[n - 1].function;
    *fault = {};
    fault->count = 1;
    switch (kind) {
    case PointKind::NoFreeFrame:
        // Two empty reads: JexI2oAllocMsg reads the queue twice before it
        // gives up. Armed at the instant message n - 1 is taken: its frame
        // was taken at least the message latency before, and the host may
        // take the next one at that same instant, before the clock moves
        // on. Two messages taken at the same instant were posted together,
        // so the frame of the second was taken before the first reached
        // the firmware and no instant lies between them.
        fault->kind = adapter::FaultConfig::Kind::NoFreeFrame;
        fault->count = 2;
        if (n >= 2) {
            if (reference[n - 1].time == reference[n - 2].time) {
                return false;
            }
            fault->has_time = true;
            fault->at_ns = reference[n - 2].time;
        }
        return true;
    case PointKind::LostReply:
        if (function == I2O_EXEC_IOP_RESET) {
            return false;  // the model always writes the reset's status word
        }
        fault->kind = function == I2O_EXEC_STATUS_GET      ? adapter::FaultConfig::Kind::StatusNever
                      : function == I2O_EXEC_OUTBOUND_INIT ? adapter::FaultConfig::Kind::OutboundInitNever
                                                           : adapter::FaultConfig::Kind::DropReply;
        break;
    case PointKind::FailedMessage: fault->kind = adapter::FaultConfig::Kind::FailReply; break;
    }
    // Armed when message n is taken (a count of 0 arms at once, before the
    // first); only messages of n's function are touched, and the run is
    // sequential, so the one touched is message n itself.
    fault->after_messages = n - 1;
    fault->function = function;
    return true;
}

namespace {
bool EnvSet(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}
}  // namespace

void AnnouncePoint(const std::string &point)
{
    if (EnvSet("JEX_FAULT_POINTS_TRACE")) {
        std::fprintf(stderr, "%s\n", point.c_str());
    }
}

void LoopTally::Count(const std::string &outcome)
{
    points += 1;
    for (auto &[name_, count] : outcomes) {
        if (name_ == outcome) {
            count += 1;
            return;
        }
    }
    outcomes.emplace_back(outcome, 1);
}

void LoopTally::Print() const
{
    std::string by;
    for (const auto &[outcome, count] : outcomes) {
        by += " " + outcome + "=" + std::to_string(count);
    }
    std::printf("fault points %s: %zu points run (%zu without that fault's form);%s\n", name.c_str(), points,
                not_injectable, by.c_str());
}

}  // namespace jexi2o::test
