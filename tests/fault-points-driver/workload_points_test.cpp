// Every message of a short verified workload in turn, after a clean driver
// start on the NT and the Windows 95/98 path: checksummed writes and reads on
// two disks, a flush, a pass-through control request, an overwrite and the
// reads that check it. The requests go one at a time, so message N of the
// workload is the message of request N, and each point is judged by what
// that request is:
//
//   no free frame   StartIo (or the control handler) completes BUSY and the
//                   port driver sends it again: every request succeeds;
//   failed message  that request completes SELECTION_TIMEOUT (the
//                   pass-through succeeds and hands the tool the failed
//                   reply); every other request succeeds;
//   lost reply      that request still completes, once, and not as a
//                   success; every other request succeeds.
//
// Always: each request completed exactly once, in bounded virtual time, no
// verifier finding, nothing in the event log, and every block whose last
// write succeeded reads back as written, in flight and on the image.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "tests/driver-requests/requests_rig.h"
#include "tests/fault-points-driver/fault_points.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;
constexpr ULONG kTimeoutSeconds = 10;
// A request's timeouts and bus resets, and a reset's hold, stay far below.
constexpr scsiport::Nanoseconds kRequestLimit = 300 * kSecond;
constexpr std::uint32_t kBlocks = 8;       // per read or write
constexpr std::uint32_t kDiskBlocks = 64;  // AdapterWithDisks
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
constexpr std::uint32_t kStatusAreaOffset = 0x800;  // AdapterConfig's default: group 0x8000's field

// The 512 bytes of version `version` of block `lba` of disk `disk`; version
// 0 is the zeroed block of a fresh image.
void FillBlock(std::uint8_t *out, std::uint32_t disk, std::uint32_t lba, std::uint32_t version)
{
    std::uint32_t x = version == 0 ? 0 : (disk + 1) * 0x9E3779B9u ^ (lba + 1) * 0x85EBCA6Bu ^ version * 0xC2B2AE35u;
    for (int i = 0; i < 512; i += 4) {
        if (version != 0) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
        }
        std::memcpy(out + i, &x, 4);
    }
}

enum class Op { Write, Read, Flush, PassThrough };

struct WorkStep {
    Op op;
    std::uint8_t disk;  // target id on bus 0
    std::uint32_t lba;
    std::uint32_t version;  // of a write
};

// The workload, one request at a time; each request is one message.
const std::vector<WorkStep> kWorkload = {
    {Op::Write, 0, 0, 1},  {Op::Write, 1, 8, 1}, {Op::Read, 0, 0, 0}, {Op::Read, 1, 8, 0},       {Op::Flush, 0, 0, 0},
    {Op::PassThrough, 0, 0, 0}, {Op::Write, 0, 0, 2}, {Op::Read, 0, 0, 0}, {Op::Read, 1, 8, 0},
};

const char *OpName(Op op)
{
    switch (op) {
    case Op::Write: return "write";
    case Op::Read: return "read";
    case Op::Flush: return "flush";
    case Op::PassThrough: return "pass-through";
    }
    return "?";
}

// A pass-through of UtilParamsGet of group 0x8000 from the IOP: message,
// 24-byte reply buffer, gap, operation list, result.
constexpr std::uint32_t kPtMessageWords = 9, kPtReplyBytes = 24, kPtGap = 28, kPtOpsBytes = 12, kPtResultBytes = 64;
constexpr std::uint32_t kPtReply = 4 * kPtMessageWords, kPtData = kPtReply + kPtReplyBytes + kPtGap;

Control MakeParamsPassThrough()
{
    Control c = MakeControl(2, kPtData + kPtOpsBytes + kPtResultBytes, 0);
    const std::uint32_t message[kPtMessageWords] = {0x00090051, 0x06001000, 0x11111111, 0x22222222, 0,
                                                    0x50000000 | kPtOpsBytes, 0, 0xD0000000 | kPtResultBytes, 0};
    for (std::uint32_t i = 0; i < kPtMessageWords; ++i) {
        JexI2oPutUlong(c.Data() + 4 * i, message[i]);
    }
    JexI2oPutUshort(c.Data() + kPtReply + 2, kPtReplyBytes / 4);
    std::uint8_t *ops = c.Data() + kPtData;
    JexI2oPutUshort(ops, 1);           // one operation
    JexI2oPutUshort(ops + 4, 1);       // get fields
    JexI2oPutUshort(ops + 6, 0x8000);  // the IOP's status area
    JexI2oPutUshort(ops + 8, 0xFFFF);  // all fields
    return c;
}

struct StepResult {
    UCHAR status = 0;
    std::uint32_t completions = 0;
    bool passthrough_failed_reply = false;  // the tool got a failed-message reply
    bool passthrough_answer = false;        // the tool got the status area's offset
    std::uint32_t return_code = 0;
    bool verified = true;                   // a successful read returned what was written
};

struct RunResult {
    std::vector<StepResult> steps;
    std::vector<std::uint32_t> log;
    std::string log_text, findings_text;
    std::size_t findings = 0;
    std::size_t bringup_messages = 0;
    std::vector<TakenMessage> messages;      // of the workload
    std::vector<TakenMessage> all_messages;  // of the whole run
    std::uint16_t disk_tids[2] = {};
    std::uint64_t image_mismatches = 0, image_blocks = 0;
    bool in_time = true;
    std::uint64_t busy_requeues = 0, failed_messages = 0, replies_dropped = 0;
};

void CountCompletion(void *context, SCSI_REQUEST_BLOCK *)
{
    *static_cast<std::uint32_t *>(context) += 1;
}

// Sends one request and lets the machine run until it completes, or until
// the limit says it never will.
void RunRequest(DriverRig &rig, SCSI_REQUEST_BLOCK &srb, StepResult &result, bool *in_time)
{
    const scsiport::Nanoseconds limit = rig.Machine().Now() + kRequestLimit;
    ASSERT_TRUE(rig.Machine().Submit(0, &srb, CountCompletion, &result.completions));
    while (result.completions == 0 && rig.Machine().Now() < limit) {
        rig.Machine().RunFor(kSecond / 100);
    }
    *in_time = *in_time && result.completions != 0;
    rig.Machine().RunFor(kSecond / 100);  // a second completion would come now
    result.status = SRB_STATUS(srb.SrbStatus);
}

RunResult RunWorkload(scsiport::OsFlavour os, const std::vector<adapter::FaultConfig> &faults)
{
    RunResult r;
    DriverRig rig(os);
    rig.config.shutdown_disks = false;  // the workload flushes itself
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "w", 1, 2);
    config.faults = faults;
    rig.Add(config);
    EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
    if (rig.Machine().AdapterCount() != 1) {
        ADD_FAILURE() << "no adapter";
        return r;
    }
    r.bringup_messages = TakenMessages(rig.Trace(0).Events()).size();
    r.disk_tids[0] = rig.Model(0).DeviceTid("w-p0-d0");
    r.disk_tids[1] = rig.Model(0).DeviceTid("w-p0-d1");

    std::array<std::vector<std::uint32_t>, 2> versions = {std::vector<std::uint32_t>(kDiskBlocks, 0),
                                                          std::vector<std::uint32_t>(kDiskBlocks, 0)};
    std::vector<std::uint8_t> buffer(kBlocks * 512);
    std::uint8_t expected[512];
    for (const WorkStep &step : kWorkload) {
        StepResult result;
        Request request;
        Control control;
        switch (step.op) {
        case Op::Write:
            for (std::uint32_t i = 0; i < kBlocks; ++i) {
                FillBlock(buffer.data() + 512 * i, step.disk, step.lba + i, step.version);
            }
            [[fallthrough]];
        case Op::Read:
            if (step.op == Op::Read) {
                std::fill(buffer.begin(), buffer.end(), 0xA5);
            }
            MakeReadWrite(request, step.op == Op::Write, 0, step.disk, step.lba, kBlocks, buffer.data());
            request.srb.TimeOutValue = kTimeoutSeconds;
            RunRequest(rig, request.srb, result, &r.in_time);
            break;
        case Op::Flush:
            request.srb.Length = sizeof request.srb;
            request.srb.Function = SRB_FUNCTION_FLUSH;
            request.srb.TargetId = step.disk;
            request.srb.TimeOutValue = kTimeoutSeconds;
            RunRequest(rig, request.srb, result, &r.in_time);
            break;
        case Op::PassThrough: {
            control = MakeParamsPassThrough();
            request.srb.Length = sizeof request.srb;
            request.srb.Function = SRB_FUNCTION_IO_CONTROL;
            request.srb.SrbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
            request.srb.DataBuffer = control.buffer.data();
            request.srb.DataTransferLength = static_cast<ULONG>(control.buffer.size());
            request.srb.TimeOutValue = kTimeoutSeconds;
            RunRequest(rig, request.srb, result, &r.in_time);
            const std::uint8_t *reply = control.Data() + kPtReply;
            const std::uint8_t *answer = control.Data() + kPtData + kPtOpsBytes;
            result.return_code = control.Header().ReturnCode;
            result.passthrough_failed_reply = (reply[1] & 0x20) != 0;
            result.passthrough_answer = reply[19] == 0 && JexI2oGetUshort(answer) != 0 &&
                                        JexI2oGetUlong(answer + 8) == kStatusAreaOffset;
            break;
        }
        }
        // What a consumer may rely on: a successful write is on the disk, a
        // failed one leaves its blocks unknown; a successful read returns the
        // last successful write.
        const bool ok = result.status == SRB_STATUS_SUCCESS && result.completions == 1;
        for (std::uint32_t i = 0; (step.op == Op::Write || step.op == Op::Read) && i < kBlocks; ++i) {
            std::uint32_t &v = versions[step.disk][step.lba + i];
            if (step.op == Op::Write) {
                v = ok ? step.version : kUnknown;
            } else if (ok && v != kUnknown) {
                FillBlock(expected, step.disk, step.lba + i, v);
                result.verified = result.verified && std::memcmp(expected, buffer.data() + 512 * i, 512) == 0;
            }
        }
        r.steps.push_back(result);
    }

    for (std::uint32_t disk = 0; disk < 2; ++disk) {
        const std::vector<std::uint8_t> image =
            ImageBlocks(rig.Model(0), "w-p0-d" + std::to_string(disk), 0, kDiskBlocks);
        for (std::uint32_t lba = 0; lba < kDiskBlocks; ++lba) {
            if (versions[disk][lba] != kUnknown) {
                FillBlock(expected, disk, lba, versions[disk][lba]);
                r.image_blocks += 1;
                r.image_mismatches += std::memcmp(expected, image.data() + 512 * lba, 512) != 0 ? 1 : 0;
            }
        }
    }
    r.busy_requeues = rig.Machine().Stats(0).busy_requeues;
    r.failed_messages = rig.Model(0).Stats().failed_messages;
    for (const adapter::TraceEvent &event : rig.Trace(0).Events()) {
        r.replies_dropped += event.kind == adapter::TraceEvent::Kind::ReplyDropped ? 1 : 0;
    }
    r.log = rig.LoggedValues();
    r.log_text = rig.Machine().Log().Format();
    r.all_messages = TakenMessages(rig.Trace(0).Events());
    r.messages.assign(r.all_messages.begin() + static_cast<std::ptrdiff_t>(r.bringup_messages),
                      r.all_messages.end());
    rig.Machine().Shutdown();
    r.findings = rig.Machine().Findings().Count();
    r.findings_text = rig.Machine().Findings().Format();
    return r;
}

// Compares a run with what it must end in when the message of request `hit`
// (0-based) got a fault of `kind`; -1 for a run the fault never struck.
void ExpectOutcome(const RunResult &r, PointKind kind, int hit, const std::string &point)
{
    SCOPED_TRACE(point);
    EXPECT_EQ(r.findings, 0u) << r.findings_text;
    EXPECT_TRUE(r.in_time) << "a request never completed";
    EXPECT_TRUE(r.log.empty()) << r.log_text;
    EXPECT_EQ(r.image_mismatches, 0u) << "of " << r.image_blocks << " blocks whose last write succeeded";
    ASSERT_EQ(r.steps.size(), kWorkload.size());
    for (std::size_t i = 0; i < kWorkload.size(); ++i) {
        const StepResult &s = r.steps[i];
        const Op op = kWorkload[i].op;
        SCOPED_TRACE("request " + std::to_string(i + 1) + " (" + OpName(op) + ")");
        EXPECT_EQ(s.completions, 1u);
        EXPECT_TRUE(s.verified) << "a successful read returned other data than the last successful write";
        const bool struck = static_cast<int>(i) == hit && kind != PointKind::NoFreeFrame;
        if (!struck) {
            EXPECT_EQ(s.status, SRB_STATUS_SUCCESS);
            if (op == Op::PassThrough) {
                EXPECT_EQ(s.return_code, 0u);
                EXPECT_TRUE(s.passthrough_answer) << "the tool did not get the group's field";
            }
        } else if (kind == PointKind::FailedMessage) {
            if (op == Op::PassThrough) {
                EXPECT_EQ(s.status, SRB_STATUS_SUCCESS);
                EXPECT_EQ(s.return_code, 0u);
                EXPECT_TRUE(s.passthrough_failed_reply) << "the tool did not get the failed-message reply";
            } else {
                EXPECT_EQ(s.status, SRB_STATUS_SELECTION_TIMEOUT);
            }
        } else {
            // The bus reset of its timeout does not bring it back, so the
            // next timeout resets the adapter, which ends it.
            EXPECT_EQ(s.status, SRB_STATUS_BUS_RESET) << "a request whose reply was lost";
        }
    }
}

using Param = std::tuple<scsiport::OsFlavour, PointKind>;

class WorkloadPoints : public ::testing::TestWithParam<Param> {};

TEST_P(WorkloadPoints, EndAsTheirRequestSays)
{
    const auto [os, kind] = GetParam();
    const RunResult reference = RunWorkload(os, {});
    ASSERT_EQ(reference.messages.size(), kWorkload.size());
    for (std::size_t i = 0; i < kWorkload.size(); ++i) {
        const WorkStep &step = kWorkload[i];
        const std::uint32_t tid = step.op == Op::PassThrough ? 0 : reference.disk_tids[step.disk];
        const std::uint8_t function = step.op == Op::PassThrough ? I2O_UTIL_PARAMS_GET : I2O_PRIVATE_MESSAGE;
        ASSERT_EQ(reference.messages[i].function, function) << "message " << i + 1;
        ASSERT_EQ(reference.messages[i].target, tid) << "message " << i + 1;
    }
    ExpectOutcome(reference, kind, -1, "reference run");
    EXPECT_GT(reference.image_blocks, 0u);

    // Faults are aimed by the whole run's message numbers; bring-up is the
    // same in every run.
    const std::vector<TakenMessage> &all = reference.all_messages;
    LoopTally tally;
    tally.name = std::string("workload ") + (os == scsiport::OsFlavour::WindowsNt ? "nt " : "win9x ") +
                 PointKindName(kind);
    for (std::size_t k = 0; k <= kWorkload.size(); ++k) {
        const std::size_t n = reference.bringup_messages + k + 1;  // message n of the whole run
        const bool past = k == kWorkload.size();
        adapter::FaultConfig fault;
        if (!FaultAt(kind, all, past ? all.size() : n, &fault)) {
            tally.not_injectable += 1;
            continue;
        }
        if (past) {
            fault.after_messages = all.size();
            fault.function = 0;
            fault.at_ns = all.back().time + 1;
        }
        const std::string point = "workload point " + std::to_string(k + 1) + " (" +
                                  (past ? "past the end" : OpName(kWorkload[k].op)) + "), " + PointKindName(kind);
        AnnouncePoint(point);
        const RunResult run = RunWorkload(os, {fault});
        ExpectOutcome(run, kind, past ? -1 : static_cast<int>(k), point);
        // The fault struck, and only past the end did it not.
        switch (kind) {
        case PointKind::NoFreeFrame:
            EXPECT_EQ(run.busy_requeues, past ? 0u : 1u) << point << ": requests completed BUSY and sent again";
            break;
        case PointKind::LostReply: EXPECT_EQ(run.replies_dropped, past ? 0u : 1u) << point; break;
        case PointKind::FailedMessage: EXPECT_EQ(run.failed_messages, past ? 0u : 1u) << point; break;
        }
        for (std::size_t i = 0; i < k && i < run.messages.size(); ++i) {
            ASSERT_EQ(run.messages[i].function, reference.messages[i].function) << point << ": message " << i + 1;
        }
        tally.Count(past || kind == PointKind::NoFreeFrame ? "all-succeeded"
                                                            : OpName(kWorkload[k].op) + std::string("-failed"));
    }
    tally.Print();
}

std::string ParamName(const ::testing::TestParamInfo<Param> &info)
{
    const auto [os, kind] = info.param;
    std::string name = os == scsiport::OsFlavour::WindowsNt ? "Nt" : "Win9x";
    switch (kind) {
    case PointKind::NoFreeFrame: return name + "NoFreeFrame";
    case PointKind::LostReply: return name + "LostReply";
    case PointKind::FailedMessage: return name + "FailedMessage";
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkloadPoints,
                         ::testing::Combine(::testing::Values(scsiport::OsFlavour::WindowsNt,
                                                              scsiport::OsFlavour::Windows9x),
                                            ::testing::Values(PointKind::NoFreeFrame, PointKind::LostReply,
                                                              PointKind::FailedMessage)),
                         ParamName);

}  // namespace
}  // namespace jexi2o::test
