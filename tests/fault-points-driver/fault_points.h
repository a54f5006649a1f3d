// The driver's fault-point loops: a run (bring-up, or bring-up and a short
// verified workload) is made once without faults, and then once for every
// message N of that reference run with one fault aimed at message N:
//
//   no free frame   the inbound queue reads empty for the two reads with
//                   which the frame of message N is taken (armed by virtual
//                   time, at the instant message N - 1 is taken);
//   lost reply      message N is never answered (its reply frame is never
//                   posted; for the messages that answer in host memory,
//                   the status block or the outbound status word is never
//                   completed);
//   failed message  message N is answered with a failed-message reply.
//
// Everything runs in deterministic virtual time from one seed, so a fault
// run is the reference run up to message N, and what each point must end
// in can be decided from what message N was in the reference run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/adapter/adapter.h"
#include "platform/scsiport/machine.h"

namespace jexi2o::test {

enum class PointKind { NoFreeFrame, LostReply, FailedMessage };
const char *PointKindName(PointKind kind);

// One message the firmware took in the reference run.
struct TakenMessage {
    std::uint8_t function = 0;
    std::uint32_t target = 0;  // TID
    std::uint64_t time = 0;    // virtual nanoseconds
};

// The messages of a run, in the order the firmware took them.
std::vector<TakenMessage> TakenMessages(const std::vector<adapter::TraceEvent> &events);

// The fault that aims `kind` at message `n` (1-based) of `reference`; false
// when the model has no form of that fault for that message (the reset's
// status word is always written) or no instant lies between message n - 1
// and message n.
bool FaultAt(PointKind kind, const std::vector<TakenMessage> &reference, std::size_t n, adapter::FaultConfig *fault);

// JEX_FAULT_POINTS_TRACE=1 names each point on stderr before it runs, to
// find the one that hangs.
void AnnouncePoint(const std::string &point);

// How many points a loop covered and what they ended in, printed at the end
// of a case as one line.
struct LoopTally {
    std::string name;
    std::size_t points = 0;
    std::size_t not_injectable = 0;
    std::vector<std::pair<std::string, std::size_t>> outcomes;
    void Count(const std::string &outcome);
    void Print() const;
};

}  // namespace jexi2o::test
