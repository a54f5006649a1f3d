// The driver's fault-point loops: a run (bring-up, or bring-up and a short
// verified workload) is made once without faults, and then once for every
// message N of that reference run with one fault aimed at message N:
//
//   no free frame   the inbound queue reads empty for the two reads with
//                   which the frame of message N is taken (armed by virtual
//                   time, just after message N - 1 was taken);
//   lost reply      message N is never answered (its reply frame is never
//                   posted; for the messages that answer in host memory,
//                   the status block or status word is never completed);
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

// True when the firmware answers `function` in host memory (status word or
// block) rather than with a reply frame.
bool AnswersInHostMemory(std::uint8_t function);

// The fault that aims `kind` at message `n` (1-based) of `reference`; false
// when the model has no form of that fault for that message.
bool FaultAt(PointKind kind, const std::vector<TakenMessage> &reference, std::size_t n, adapter::FaultConfig *fault);

// Environment: JEX_FAULT_POINTS_FULL=1 runs every point; otherwise the loops
// take every point up to `dense` and then every `stride`-th one, always
// including the last (the stride keeps CI bounded under the sanitizers).
bool FullLoops();
// JEX_FAULT_POINTS_KNOWN=1 also runs the cases marked known failing.
bool KnownFailingToo();
// JEX_FAULT_POINTS_TRACE=1 names each point on stderr before it runs, to
// find the one that hangs.
void AnnouncePoint(const std::string &point);
std::vector<std::size_t> PointsToRun(std::size_t count, std::size_t dense, std::size_t stride);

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
