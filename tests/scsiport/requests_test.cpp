// Requests: the start rules, interrupts, timers, BUSY requeue, timeouts,
// control requests, determinism and the real-time mode.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "tests/scsiport/rig.h"

namespace scsiport::test {
namespace {

struct Counter {
    std::atomic<int> done{0};
    std::atomic<int> ok{0};
};

void Count(void *context, SCSI_REQUEST_BLOCK *srb)
{
    auto *counter = static_cast<Counter *>(context);
    counter->ok += srb->SrbStatus == SRB_STATUS_SUCCESS ? 1 : 0;
    ++counter->done;
}

// `count` one-block reads, each into its own block of `data`.
std::vector<SCSI_REQUEST_BLOCK> BlockReads(std::vector<std::uint8_t> &data, std::size_t count)
{
    data.assign(count * 512, 0);
    std::vector<SCSI_REQUEST_BLOCK> srbs(count, MakeSrb(kOpRead));
    for (std::size_t i = 0; i < count; ++i) {
        srbs[i].SrbFlags = SRB_FLAGS_DATA_IN;
        srbs[i].DataBuffer = data.data() + i * 512;
        srbs[i].DataTransferLength = 512;
    }
    return srbs;
}

std::vector<std::string> Steps(const std::vector<std::string> &sequence, std::size_t from)
{
    return std::vector<std::string>(sequence.begin() + static_cast<std::ptrdiff_t>(from), sequence.end());
}

TEST(Requests, ReadCompletesThroughTheInterrupt)
{
    Rig rig(1, {}, 50'000);
    rig.Load();
    const std::size_t mark = g_test.sequence.size();
    const Nanoseconds before = rig.machine->Now();
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpRead);
    EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS);
    EXPECT_EQ(Steps(g_test.sequence, mark), (std::vector<std::string>{"StartIo", "Interrupt"}));
    EXPECT_EQ(rig.machine->Now() - before, 50'000u);  // the hardware's latency, in virtual time
    EXPECT_EQ(g_test.overlap_seen, 0);
    rig.ExpectClean();
}

TEST(Requests, NextRequestAndNextLuRequestGateTheStarts)
{
    struct Case {
        const char *name;
        bool next_lu;
        std::vector<std::string> steps;
    } cases[] = {
        // NextLuRequest: the second request for the unit starts at once.
        {"NextLuRequest", true, {"StartIo", "StartIo", "Interrupt"}},
        // NextRequest only: the unit has a request, so the second waits.
        {"NextRequest", false, {"StartIo", "Interrupt", "StartIo", "Interrupt"}},
    };
    for (const Case &c : cases) {
        Rig rig(1);
        rig.Load();
        g_test.next_lu_after_post = c.next_lu;
        const std::size_t mark = g_test.sequence.size();
        Counter counter;
        SCSI_REQUEST_BLOCK a = MakeSrb(kOpRead);
        SCSI_REQUEST_BLOCK b = MakeSrb(kOpRead);
        ASSERT_TRUE(rig.machine->Submit(0, &a, Count, &counter));
        ASSERT_TRUE(rig.machine->Submit(0, &b, Count, &counter));
        EXPECT_TRUE(rig.machine->Drain()) << c.name;
        EXPECT_EQ(counter.ok.load(), 2) << c.name;
        EXPECT_EQ(Steps(g_test.sequence, mark), c.steps) << c.name;
        rig.ExpectClean();
    }
}

TEST(Requests, LevelTriggeredInterruptIsDeliveredWhileAsserted)
{
    Rig rig(1);
    rig.Load();
    g_test.one_reply_per_interrupt = true;
    const int before = g_test.interrupt_calls;
    Counter counter;
    SCSI_REQUEST_BLOCK srbs[3] = {MakeSrb(kOpRead), MakeSrb(kOpRead), MakeSrb(kOpRead)};
    for (SCSI_REQUEST_BLOCK &srb : srbs) {
        ASSERT_TRUE(rig.machine->Submit(0, &srb, Count, &counter));
    }
    EXPECT_TRUE(rig.machine->Drain());
    EXPECT_EQ(counter.ok.load(), 3);
    // All three replies were waiting together: one call per reply, no more.
    EXPECT_EQ(g_test.interrupt_calls - before, 3);
    rig.ExpectClean();
}

TEST(Requests, TimerRunsOnceAfterItsInterval)
{
    for (bool rearm : {false, true}) {
        Rig rig(1);
        g_test.timer_us = 500'000;
        g_test.timer_rearm = rearm;
        rig.Load();
        const Nanoseconds start = rig.machine->Now();
        rig.machine->RunFor(2'100'000'000);
        const std::size_t expected = rearm ? 4 : 1;
        ASSERT_EQ(g_test.timer_times.size(), expected) << rearm;
        for (std::size_t i = 1; i < expected; ++i) {
            EXPECT_EQ(g_test.timer_times[i] - g_test.timer_times[i - 1], 500'000'000u) << i;
        }
        EXPECT_LE(g_test.timer_times[0] - start, 500'000'000u);
        rig.ExpectClean();
    }
}

TEST(Requests, BusyIsRequeued)
{
    struct Case {
        const char *name;
        std::uint32_t busy;
        UCHAR status;
        int starts;
    } cases[] = {
        {"three times busy", 3, SRB_STATUS_SUCCESS, 4},
        {"busy beyond the limit", 100, SRB_STATUS_BUSY, 21},
    };
    for (const Case &c : cases) {
        Rig rig(1);
        rig.Load();
        g_test.busy_count = c.busy;
        const Nanoseconds before = rig.machine->Now();
        SCSI_REQUEST_BLOCK srb = MakeSrb(kOpBusy);
        EXPECT_EQ(rig.machine->Execute(0, &srb), c.status) << c.name;
        EXPECT_EQ(g_test.busy_seen, c.starts) << c.name;
        EXPECT_GE(rig.machine->Now() - before, (c.starts - 1) * rig.machine->Config().busy_retry_delay) << c.name;
        EXPECT_EQ(rig.machine->Stats(0).busy_requeues, static_cast<std::uint64_t>(c.starts - 1)) << c.name;
        rig.ExpectClean();
    }
}

TEST(Requests, TimeoutLeadsToHwResetBus)
{
    Rig rig(1);
    rig.Load();
    const Nanoseconds before = rig.machine->Now();
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpNever, 3);
    EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_BUS_RESET);
    EXPECT_EQ(g_test.reset_calls, 1);
    EXPECT_EQ(g_test.reset_paths, std::vector<ULONG>{0});
    const Nanoseconds waited = rig.machine->Now() - before;
    EXPECT_GE(waited, 3'000'000'000u);
    EXPECT_LE(waited, 4'000'000'000u);  // timeouts are checked each second
    const std::vector<EventLogEntry> log = rig.machine->Log().Entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].error_code, SP_REQUEST_TIMEOUT);
    EXPECT_TRUE(log[0].from_port);
    // After the reset the port driver holds new requests back for a while.
    SCSI_REQUEST_BLOCK next = MakeSrb(kOpReady);
    const Nanoseconds reset_at = rig.machine->Now();
    EXPECT_EQ(rig.machine->Execute(0, &next), SRB_STATUS_SUCCESS);
    EXPECT_GE(rig.machine->Now() - reset_at, rig.machine->Config().reset_hold - 1'000'000'000);
    rig.ExpectClean();
}

// Given up after its resets, whether or not the miniport asked for the next
// request meanwhile: the adapter goes on serving.
TEST(Requests, RequestStillOutstandingAfterResetsIsGivenUp)
{
    for (const UCHAR op : {kOpNever, kOpNeverHoldingQueue}) {
        SCOPED_TRACE(op == kOpNever ? "next request asked for" : "queue held");
        Rig rig(1);
        rig.Load();
        g_test.reset_completes = false;
        g_test.reset_asks_next = op == kOpNever;
        SCSI_REQUEST_BLOCK srb = MakeSrb(op, 2);
        EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_TIMEOUT);
        EXPECT_EQ(g_test.reset_calls, static_cast<int>(rig.machine->Config().timeout_resets));
        EXPECT_EQ(rig.machine->Stats(0).timeouts, rig.machine->Config().timeout_resets + 1);
        EXPECT_EQ(rig.machine->Findings().Count(Violation::NeverCompleted), 1u);
        SCSI_REQUEST_BLOCK next = MakeSrb(kOpReady);
        EXPECT_EQ(rig.machine->Execute(0, &next), SRB_STATUS_SUCCESS);
        EXPECT_EQ(rig.machine->Findings().Count(Violation::NeverCompleted), 1u);
    }
}

// Resubmits its request from its own completion routine until `left` runs out.
struct Chain {
    Machine *machine;
    SCSI_REQUEST_BLOCK srb;
    int left;
    int done = 0;
};

void Resubmit(void *context, SCSI_REQUEST_BLOCK *)
{
    auto *chain = static_cast<Chain *>(context);
    ++chain->done;
    if (--chain->left > 0) {
        chain->srb = MakeSrb(kOpReady);
        chain->machine->Submit(0, &chain->srb, Resubmit, chain);
    }
}

TEST(Requests, CompletionRoutineMaySubmitAgain)
{
    Rig rig(1);
    rig.Load();
    Chain chain{rig.machine.get(), MakeSrb(kOpReady), 100'000};
    ASSERT_TRUE(rig.machine->Submit(0, &chain.srb, Resubmit, &chain));
    // Each completion came after its routine returned: no recursion.
    EXPECT_EQ(chain.done, 100'000);
    rig.ExpectClean();
}

TEST(Requests, AbortNamesTheRequestOrAnswersItself)
{
    Rig rig(1);
    rig.Load();
    g_test.next_lu_after_post = false;  // a second request for the unit waits
    Counter counter;
    SCSI_REQUEST_BLOCK active = MakeSrb(kOpNever, 0);
    SCSI_REQUEST_BLOCK queued = MakeSrb(kOpReady);
    ASSERT_TRUE(rig.machine->Submit(0, &active, Count, &counter));
    ASSERT_TRUE(rig.machine->Submit(0, &queued, Count, &counter));

    SCSI_REQUEST_BLOCK abort_queued = MakeSrb(kOpReady);
    abort_queued.Function = SRB_FUNCTION_ABORT_COMMAND;
    abort_queued.NextSrb = &queued;
    EXPECT_EQ(rig.machine->Execute(0, &abort_queued), SRB_STATUS_SUCCESS);
    EXPECT_EQ(queued.SrbStatus, SRB_STATUS_ABORTED);

    SCSI_REQUEST_BLOCK stranger = MakeSrb(kOpReady);
    SCSI_REQUEST_BLOCK abort_unknown = MakeSrb(kOpReady);
    abort_unknown.Function = SRB_FUNCTION_ABORT_COMMAND;
    abort_unknown.NextSrb = &stranger;
    EXPECT_EQ(rig.machine->Execute(0, &abort_unknown), SRB_STATUS_ABORT_FAILED);

    // The test miniport refuses aborts it is handed.
    SCSI_REQUEST_BLOCK abort_active = MakeSrb(kOpReady);
    abort_active.Function = SRB_FUNCTION_ABORT_COMMAND;
    abort_active.NextSrb = &active;
    EXPECT_EQ(rig.machine->Execute(0, &abort_active), SRB_STATUS_INVALID_REQUEST);
    EXPECT_EQ(g_test.sequence.back(), "StartIo");
    EXPECT_EQ(counter.done.load(), 1);  // the queued request; the active one stays
}

// An abort that waits (the miniport holds its queue) while the request it
// names ends (here by the bus reset of that request's timeout) fails by
// itself when it would start: the miniport is never handed an SRB that is
// finished, or another request's by then.
TEST(Requests, AnAbortWhoseRequestEndedMeanwhileFailsWithoutTheMiniport)
{
    Rig rig(1);
    rig.Load();
    Counter counter;
    SCSI_REQUEST_BLOCK victim = MakeSrb(kOpNeverHoldingQueue, 1);
    ASSERT_TRUE(rig.machine->Submit(0, &victim, Count, &counter));
    const auto started = std::count(g_test.sequence.begin(), g_test.sequence.end(), "StartIo");
    SCSI_REQUEST_BLOCK abort = MakeSrb(kOpReady);
    abort.Function = SRB_FUNCTION_ABORT_COMMAND;
    abort.NextSrb = &victim;
    EXPECT_EQ(rig.machine->Execute(0, &abort), SRB_STATUS_ABORT_FAILED);
    EXPECT_EQ(victim.SrbStatus, SRB_STATUS_BUS_RESET);
    EXPECT_EQ(std::count(g_test.sequence.begin(), g_test.sequence.end(), "StartIo"), started)
        << "the abort reached the miniport";
    rig.ExpectClean();
}

// A request given up on is still the adapter's until the miniport completes
// it: its buffer's frames take no more DMA (the caller has its buffer back)
// and go to no other buffer, and its slot stays taken. Here RAM holds the
// miniport's own memory and one 4 KiB buffer: a second request waits for
// the given-up one's frame, and gets it when the miniport ends every request
// on the bus with ScsiPortCompleteRequest (in the bus reset of a third
// request's timeout), which gives back the given-up request's slot too.
TEST(Requests, ARequestGivenUpOnKeepsItsFramesAndSlotUntilTheMiniportEndsIt)
{
    MachineConfig config;
    config.max_requests = 3;
    config.timeout_resets = 1;
    config.memory.ram_pages = 11;
    Rig rig(1, config);
    rig.Load();
    g_test.reset_completes = false;
    // Each buffer starts inside a page, so that it needs two frames whatever
    // the allocator's alignment.
    std::vector<std::uint8_t> first_store(3 * 4096), second_store(3 * 4096, 0);
    auto straddling = [](std::vector<std::uint8_t> &store) {
        const auto at = reinterpret_cast<std::uintptr_t>(store.data());
        return store.data() + ((4096 - at % 4096) % 4096) + 16;
    };
    std::uint8_t *const first = straddling(first_store);
    std::uint8_t *const second = straddling(second_store);
    SCSI_REQUEST_BLOCK given_up = MakeSrb(kOpNever, 1);
    given_up.DataBuffer = first;
    given_up.DataTransferLength = 4096;
    given_up.SrbFlags = SRB_FLAGS_DATA_IN;
    EXPECT_EQ(rig.machine->Execute(0, &given_up), SRB_STATUS_TIMEOUT);
    ASSERT_EQ(g_test.never_phys.size(), 1u);
    SCSI_REQUEST_BLOCK next = MakeSrb(kOpNever, 0);
    next.DataBuffer = second;
    next.DataTransferLength = 4096;
    next.SrbFlags = SRB_FLAGS_DATA_IN;
    Counter counter;
    ASSERT_TRUE(rig.machine->Submit(0, &next, Count, &counter));
    rig.machine->RunFor(rig.machine->Config().reset_hold);
    EXPECT_EQ(g_test.never_phys.size(), 1u) << "the given-up request's frame was lent again";
    const char late[] = "LATE";
    EXPECT_FALSE(rig.fakes[0]->Bus()->DmaWrite(g_test.never_phys[0], late, sizeof late));
    EXPECT_EQ(std::count(second, second + 4096, 0), 4096);
    EXPECT_EQ(rig.machine->Findings().Count(Violation::DmaOutside), 1u);

    g_test.reset_completes = true;
    SCSI_REQUEST_BLOCK third = MakeSrb(kOpNever, 1);
    third.TargetId = 1;  // the first target's unit has `next` waiting
    EXPECT_EQ(rig.machine->Execute(0, &third), SRB_STATUS_BUS_RESET);
    rig.machine->RunFor(rig.machine->Config().reset_hold);
    EXPECT_EQ(g_test.never_phys.size(), 2u) << "the frame did not come back";
    // `next` holds one slot; the two others are free again.
    SCSI_REQUEST_BLOCK again[2] = {MakeSrb(kOpNever, 0), MakeSrb(kOpNever, 0)};
    for (SCSI_REQUEST_BLOCK &srb : again) {
        srb.TargetId = 1;
        EXPECT_TRUE(rig.machine->Submit(0, &srb, Count, &counter)) << "a slot was not given back";
    }
    EXPECT_EQ(rig.machine->Findings().Count(Violation::NeverCompleted), 1u);
}

TEST(Requests, ShutdownReachesEveryDisk)
{
    for (bool enabled : {true, false}) {
        MachineConfig config;
        config.shutdown_disks = enabled;
        Rig rig(1, config);
        g_test.buses = 2;
        rig.Load();
        ASSERT_EQ(rig.machine->Units(0).size(), 2u);
        rig.machine->Shutdown();
        EXPECT_EQ(g_test.shutdowns, enabled ? 2 : 0) << enabled;
        EXPECT_EQ(rig.fakes[0]->Detaches(), 1) << "the function is told the bus goes";
        rig.machine->Shutdown();  // once only
        EXPECT_EQ(g_test.shutdowns, enabled ? 2 : 0) << enabled;
        EXPECT_EQ(rig.fakes[0]->Detaches(), 1);
        rig.ExpectClean();
    }
}

struct Waits {
    Machine *machine;
    std::atomic<int> inner_status{-1};
};

void ExecuteInside(void *context, SCSI_REQUEST_BLOCK *)
{
    auto *waits = static_cast<Waits *>(context);
    SCSI_REQUEST_BLOCK inner = MakeSrb(kOpRead);
    waits->inner_status = waits->machine->Execute(0, &inner);
}

TEST(Requests, CompletionRoutineMayWait)
{
    for (TimeMode mode : {TimeMode::Deterministic, TimeMode::RealTime}) {
        MachineConfig config;
        config.mode = mode;
        Rig rig(1, config);
        rig.Load();
        Waits waits{rig.machine.get()};
        SCSI_REQUEST_BLOCK outer = MakeSrb(kOpRead);  // completed by the interrupt path
        ASSERT_TRUE(rig.machine->Submit(0, &outer, ExecuteInside, &waits));
        EXPECT_TRUE(rig.machine->Drain(5'000'000'000));
        EXPECT_EQ(waits.inner_status.load(), SRB_STATUS_SUCCESS) << static_cast<int>(mode);
        rig.machine->Shutdown();
        rig.ExpectClean();
    }
}

// CallEnableInterrupts holds the interrupt and new requests until the
// disable routine its routine asks for has run; CallDisableInterrupts alone
// runs its routine and holds nothing.
TEST(Requests, InterruptsHeldFromEnableUntilTheDisableRoutine)
{
    for (const std::uint8_t opcode : {kOpInterruptsOff, kOpDisableRoutineOnly}) {
        SCOPED_TRACE(opcode);
        Rig rig(1);
        rig.Load();
        const std::size_t mark = g_test.sequence.size();
        Counter counter;
        SCSI_REQUEST_BLOCK first = MakeSrb(opcode);
        SCSI_REQUEST_BLOCK read = MakeSrb(kOpRead);
        ASSERT_TRUE(rig.machine->Submit(0, &first, Count, &counter));
        ASSERT_TRUE(rig.machine->Submit(0, &read, Count, &counter));
        EXPECT_TRUE(rig.machine->Drain());
        EXPECT_EQ(counter.ok.load(), 2);
        const std::vector<std::string> steps = Steps(g_test.sequence, mark);
        if (opcode == kOpInterruptsOff) {
            EXPECT_EQ(steps, (std::vector<std::string>{"StartIo", "InterruptsEnabled", "InterruptsDisabled", "StartIo",
                                                       "Interrupt"}));
        } else {
            // Nothing waits for the routine: the read may start before it.
            EXPECT_EQ(std::count(steps.begin(), steps.end(), "InterruptsDisabled"), 1);
            EXPECT_EQ(std::count(steps.begin(), steps.end(), "StartIo"), 2);
        }
        rig.ExpectClean();
    }
}

TEST(Requests, ExecuteWithEverySlotTakenGivesUpBusy)
{
    MachineConfig config;
    config.max_requests = 2;
    Rig rig(1, config);
    rig.Load();
    SCSI_REQUEST_BLOCK held[2] = {MakeSrb(kOpNever, 0), MakeSrb(kOpNever, 0)};
    for (SCSI_REQUEST_BLOCK &srb : held) {
        ASSERT_TRUE(rig.machine->Submit(0, &srb, nullptr, nullptr));
    }
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpReady);
    EXPECT_FALSE(rig.machine->Submit(0, &srb, nullptr, nullptr));
    EXPECT_EQ(srb.SrbStatus, SRB_STATUS_BUSY);
    const Nanoseconds before = rig.machine->Now();
    EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_BUSY);
    EXPECT_GE(rig.machine->Now() - before, 60'000'000'000u);
}

TEST(Requests, MiniportIoctlBuildsAnIoControlRequest)
{
    Rig rig(1);
    rig.Load();
    struct {
        SRB_IO_CONTROL header;
        std::uint8_t data[16];
    } buffer{};
    buffer.header.HeaderLength = sizeof buffer.header;
    std::memcpy(buffer.header.Signature, "TESTIOCT", 8);
    buffer.header.ControlCode = 41;
    buffer.header.Length = sizeof buffer.data;
    EXPECT_EQ(rig.machine->MiniportIoctl(0, &buffer, sizeof buffer), SRB_STATUS_SUCCESS);
    EXPECT_EQ(buffer.header.ReturnCode, 42u);

    struct Case {
        const char *name;
        ULONG header_length;
        ULONG length;
        ULONG buffer_length;
    } bad[] = {
        {"short buffer", sizeof(SRB_IO_CONTROL), 0, 10},
        {"header too small", 8, 0, sizeof buffer},
        {"data beyond the buffer", sizeof(SRB_IO_CONTROL), 17, sizeof buffer},
    };
    for (const Case &c : bad) {
        buffer.header.HeaderLength = c.header_length;
        buffer.header.Length = c.length;
        EXPECT_EQ(rig.machine->MiniportIoctl(0, &buffer, c.buffer_length), SRB_STATUS_INVALID_REQUEST) << c.name;
    }
    rig.ExpectClean();
}

TEST(Requests, SubmitRefusesWhatTheAdapterCannotTake)
{
    Rig rig(1);
    rig.Load();
    struct Case {
        const char *name;
        UCHAR path, target, lun;
        ULONG length;
        UCHAR status;
    } cases[] = {
        {"bus", 1, 0, 0, 0, SRB_STATUS_INVALID_PATH_ID},
        {"target", 0, 2, 0, 0, SRB_STATUS_INVALID_TARGET_ID},
        {"lun", 0, 0, 8, 0, SRB_STATUS_INVALID_LUN},
        {"data without a buffer", 0, 0, 0, 512, SRB_STATUS_INVALID_REQUEST},
    };
    for (const Case &c : cases) {
        SCSI_REQUEST_BLOCK srb = MakeSrb(kOpReady);
        srb.PathId = c.path;
        srb.TargetId = c.target;
        srb.Lun = c.lun;
        srb.DataTransferLength = c.length;
        EXPECT_FALSE(rig.machine->Submit(0, &srb, nullptr, nullptr)) << c.name;
        EXPECT_EQ(srb.SrbStatus, c.status) << c.name;
    }
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpReady);
    EXPECT_FALSE(rig.machine->Submit(5, &srb, nullptr, nullptr));
    EXPECT_EQ(srb.SrbStatus, SRB_STATUS_NO_HBA);
    rig.ExpectClean();
}

std::vector<TraceEvent> RunWithSeed(std::uint64_t seed)
{
    MachineConfig config;
    config.seed = seed;
    config.record_trace = true;
    config.callback_cost = 2'000;
    config.callback_jitter = 5'000;
    Rig rig(2, config, 20'000);
    rig.Load();
    Counter counter;
    std::vector<SCSI_REQUEST_BLOCK> srbs(24, MakeSrb(kOpRead));
    for (std::size_t i = 0; i < srbs.size(); ++i) {
        EXPECT_TRUE(rig.machine->Submit(i % 2, &srbs[i], Count, &counter));
    }
    EXPECT_TRUE(rig.machine->Drain());
    EXPECT_EQ(counter.ok.load(), 24);
    rig.ExpectClean();
    return rig.machine->Trace();
}

TEST(Requests, SameSeedSameSequence)
{
    const std::vector<TraceEvent> first = RunWithSeed(7);
    const std::vector<TraceEvent> second = RunWithSeed(7);
    const std::vector<TraceEvent> other = RunWithSeed(8);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    // Callbacks carry their cost (2 to 7 microseconds here) as their duration.
    for (const TraceEvent &event : first) {
        if (event.kind == TraceEvent::Kind::StartIo) {
            EXPECT_GE(event.duration, 2'000u);
            EXPECT_LE(event.duration, 7'000u);
        }
    }
    EXPECT_NE(first, other);  // the seed does decide the times
}

// Requests from several threads at once, the hardware run by its own thread
// or by the submitters (whose work here falls due only later, so that the
// function's thread must keep its time).
TEST(Requests, RealTimeModeServesRequestsFromSeveralThreads)
{
    for (bool submitter_runs_hardware : {false, true}) {
        SCOPED_TRACE(submitter_runs_hardware ? "submitters run the hardware" : "the hardware's thread runs it");
        MachineConfig config;
        config.mode = TimeMode::RealTime;
        config.submitter_runs_hardware = submitter_runs_hardware;
        // One adapter: its callbacks, and so the test miniport's record, are
        // serialised by the port driver whatever thread submits.
        Rig rig(1, config, 20'000);
        g_test.timer_us = 5'000;
        g_test.timer_rearm = true;
        EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
        ASSERT_EQ(rig.machine->AdapterCount(), 1u);
        Counter counter;
        std::vector<SCSI_REQUEST_BLOCK> srbs(64, MakeSrb(kOpRead));
        std::vector<std::uint8_t> data(64 * 512);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < 64; i += 4) {
                    SCSI_REQUEST_BLOCK &srb = srbs[i];
                    srb.SrbFlags = SRB_FLAGS_DATA_IN;
                    srb.DataBuffer = data.data() + i * 512;
                    srb.DataTransferLength = 512;
                    while (!rig.machine->Submit(0, &srb, Count, &counter)) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        EXPECT_TRUE(rig.machine->Drain(10'000'000'000));
        EXPECT_EQ(counter.ok.load(), 64);
        for (std::uint8_t byte : data) {
            ASSERT_EQ(byte, 0xA5);
        }
        SCSI_REQUEST_BLOCK srb = MakeSrb(kOpRead);
        EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS);
        rig.machine->RunFor(50'000'000);
        rig.machine->Shutdown();  // joins the threads: g_test is ours again
        EXPECT_EQ(g_test.overlap_seen, 0);
        EXPECT_GE(g_test.timer_times.size(), 3u);  // a 5 ms timer over more than 50 ms
        rig.ExpectClean();
    }
}

// A callback on the hardware's own thread (an interrupt taken where it is
// raised) that polls that hardware: the hardware runs only in the
// callback's stalls, and each stall runs it, however short, as a thread
// preempted past the end of its stall on a busy machine must.
TEST(Requests, RealTimeCallbackPollingItsOwnHardwareSeesItMove)
{
    MachineConfig config;
    config.mode = TimeMode::RealTime;
    Rig rig(1, config, 20'000);
    EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
    for (int i = 0; i < 20; ++i) {
        SCSI_REQUEST_BLOCK srb = MakeSrb(kOpPollInInterrupt);
        EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS) << "request " << i;
    }
    rig.machine->Shutdown();
    EXPECT_EQ(g_test.polls_needed.size(), 20u);
    rig.ExpectClean();
}

// Completions with whether they ran on the thread that waits for them.
struct Waited {
    std::thread::id waiter = std::this_thread::get_id();
    std::atomic<int> done{0};
    std::atomic<int> ok{0};
    std::atomic<int> elsewhere{0};
};

void CountWaited(void *context, SCSI_REQUEST_BLOCK *srb)
{
    auto *waited = static_cast<Waited *>(context);
    waited->ok += srb->SrbStatus == SRB_STATUS_SUCCESS ? 1 : 0;
    waited->elsewhere += std::this_thread::get_id() != waited->waiter ? 1 : 0;
    ++waited->done;
}

// Up to ten seconds for `condition` (evaluated once a look), calling `step`
// between looks.
template <class Condition, class Step>
bool WithinTenSeconds(Condition condition, Step step)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        step();
    }
}

// Hardware that answers a doorbell at once, on a machine whose submitters
// run the hardware: the submission runs it itself after StartIo and takes
// the interrupt it raises, so the request is complete when Submit returns
// and no sleeping thread of the port driver is woken for it. Each request
// is sent to an idle machine, every thread asleep.
TEST(Requests, RealTimeSubmissionRunsHardwareThatAnswersAtOnce)
{
    MachineConfig config;
    config.mode = TimeMode::RealTime;
    config.submitter_runs_hardware = true;
    Rig rig(1, config, 0);
    EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.machine->AdapterCount(), 1u);
    auto idle = [&] {
        ThreadActivity now = rig.machine->Activity();
        for (int i = 0; i < 5000 && now.asleep != now.threads; ++i) {
            rig.machine->RunFor(1'000'000);
            now = rig.machine->Activity();
        }
        return now;
    };
    const ThreadActivity before = idle();
    ASSERT_EQ(before.asleep, before.threads);
    Waited waited;
    std::vector<std::uint8_t> data;
    std::vector<SCSI_REQUEST_BLOCK> srbs = BlockReads(data, 16);
    int at_once = 0;
    for (std::size_t i = 0; i < srbs.size(); ++i) {
        const ThreadActivity asleep = idle();
        ASSERT_EQ(asleep.asleep, asleep.threads);
        ASSERT_TRUE(rig.machine->Submit(0, &srbs[i], CountWaited, &waited));
        at_once += waited.done.load() == static_cast<int>(i) + 1 ? 1 : 0;
        ASSERT_TRUE(WithinTenSeconds([&] { return waited.done.load() == static_cast<int>(i) + 1; },
                                     [] { std::this_thread::yield(); }));
    }
    EXPECT_EQ(waited.ok.load(), 16);
    EXPECT_EQ(at_once, 16);
    for (std::uint8_t byte : data) {
        ASSERT_EQ(byte, 0xA5);
    }
    EXPECT_EQ(rig.machine->Activity().notifies, before.notifies);
    rig.machine->Shutdown();
    rig.ExpectClean();
}

// The real-time threads poll briefly after work and then block: a machine
// with nothing to do ends with every thread asleep, and while it stays idle
// nothing spins and nothing has to be woken.
TEST(Requests, RealTimeIdleMachineThreadsBlock)
{
    MachineConfig config;
    config.mode = TimeMode::RealTime;
    // One adapter: the test miniport's record is not safe for two.
    Rig rig(1, config, 20'000);
    EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.machine->AdapterCount(), 1u);
    Counter counter;
    std::vector<std::uint8_t> data;
    std::vector<SCSI_REQUEST_BLOCK> srbs = BlockReads(data, 32);
    for (std::size_t i = 0; i < srbs.size(); ++i) {
        while (!rig.machine->Submit(0, &srbs[i], Count, &counter)) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(rig.machine->Drain(10'000'000'000));
    EXPECT_EQ(counter.ok.load(), 32);
    const ThreadActivity busy = rig.machine->Activity();
    EXPECT_EQ(busy.threads, 2u);  // the function's thread and the adapter's service thread
    EXPECT_GT(busy.spins, 0u);    // work was followed by polling
    // Each spin lasts microseconds; the wait below ends as soon as all are
    // asleep and is bounded only so that a spinning thread fails the test.
    ThreadActivity idle = rig.machine->Activity();
    for (int i = 0; i < 5000 && idle.asleep != idle.threads; ++i) {
        rig.machine->RunFor(1'000'000);
        idle = rig.machine->Activity();
    }
    EXPECT_EQ(idle.asleep, idle.threads);
    rig.machine->RunFor(30'000'000);
    const ThreadActivity later = rig.machine->Activity();
    EXPECT_EQ(later.spins, idle.spins);
    EXPECT_EQ(later.notifies, idle.notifies);
    EXPECT_GE(later.sleeps, idle.sleeps);
    rig.machine->Shutdown();
    rig.ExpectClean();
}

// A thread that polls takes the adapter's interrupts itself: while it
// polls, the port driver's threads leave a raised interrupt to it however
// long it waits, HwInterrupt and the completion routines run on it, its
// own Execute is answered by its polling (also one that switches the
// interrupts off and on), and once it stops the interrupts
// are the port driver's again, one raised meanwhile included.
TEST(Requests, RealTimePollerTakesTheInterrupts)
{
    MachineConfig config;
    config.mode = TimeMode::RealTime;
    // The hardware answers after a millisecond, so that the submission
    // itself has let go of the adapter before the interrupt comes (it
    // takes one that comes while it holds the adapter, as any submission
    // does).
    Rig rig(1, config, 1'000'000);
    EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.machine->AdapterCount(), 1u);
    Machine &machine = *rig.machine;
    FakeFunction &hardware = *rig.fakes[0];
    auto poll = [&] { machine.Poll(0); };
    auto nap = [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); };
    const std::size_t before = g_test.interrupt_threads.size();

    machine.BeginPolling(0);
    Waited one;
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpRead);
    ASSERT_TRUE(machine.Submit(0, &srb, CountWaited, &one));
    auto raised_or_done = [&](const Waited &waited) {
        return [&] { return hardware.InterruptAsserted() || waited.done.load() != 0; };
    };
    ASSERT_TRUE(WithinTenSeconds(raised_or_done(one), nap));
    if (one.done.load() == 0) {
        // Far longer than the service thread's periodic look at the level.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(one.done.load(), 0);
    }
    ASSERT_TRUE(WithinTenSeconds([&] { return one.done.load() == 1; }, poll));
    EXPECT_EQ(one.ok.load(), 1);
    EXPECT_EQ(one.elsewhere.load(), 0);

    Waited many;
    std::vector<std::uint8_t> data;
    std::vector<SCSI_REQUEST_BLOCK> srbs = BlockReads(data, 32);
    for (std::size_t i = 0; i < srbs.size(); ++i) {
        ASSERT_TRUE(WithinTenSeconds([&] { return machine.Submit(0, &srbs[i], CountWaited, &many); }, poll));
    }
    ASSERT_TRUE(WithinTenSeconds([&] { return many.done.load() == 32; }, poll));
    EXPECT_EQ(many.ok.load(), 32);
    EXPECT_EQ(many.elsewhere.load(), 0);
    for (std::uint8_t byte : data) {
        ASSERT_EQ(byte, 0xA5);
    }
    SCSI_REQUEST_BLOCK executed = MakeSrb(kOpRead);
    EXPECT_EQ(machine.Execute(0, &executed), SRB_STATUS_SUCCESS);
    // Interrupts switched off and on again by routines the service thread
    // calls, while this thread polls.
    SCSI_REQUEST_BLOCK switched = MakeSrb(kOpInterruptsOff);
    EXPECT_EQ(machine.Execute(0, &switched), SRB_STATUS_SUCCESS);
    const std::vector<std::thread::id> polled(g_test.interrupt_threads.begin() + static_cast<std::ptrdiff_t>(before),
                                              g_test.interrupt_threads.end());

    // An interrupt raised while this thread was the one to take it, and
    // left when it stops polling.
    Waited left;
    SCSI_REQUEST_BLOCK last = MakeSrb(kOpRead);
    ASSERT_TRUE(machine.Submit(0, &last, CountWaited, &left));
    ASSERT_TRUE(WithinTenSeconds(raised_or_done(left), nap));
    const bool raised = left.done.load() == 0;
    machine.EndPolling(0);
    EXPECT_TRUE(WithinTenSeconds([&] { return left.done.load() == 1; }, nap));
    EXPECT_EQ(left.elsewhere.load(), raised ? 1 : 0);
    machine.Shutdown();

    EXPECT_GE(polled.size(), 3u);
    for (std::thread::id thread : polled) {
        EXPECT_EQ(thread, one.waiter);
    }
    EXPECT_EQ(g_test.overlap_seen, 0);
    rig.ExpectClean();
}

TEST(Requests, DeterministicModeHasNoThreads)
{
    Rig rig(1);
    EXPECT_EQ(rig.Load(), STATUS_SUCCESS);
    SCSI_REQUEST_BLOCK srb = MakeSrb(kOpRead);
    EXPECT_EQ(rig.machine->Execute(0, &srb), SRB_STATUS_SUCCESS);
    const ThreadActivity activity = rig.machine->Activity();
    EXPECT_EQ(activity.threads, 0u);
    EXPECT_EQ(activity.spins, 0u);
    rig.ExpectClean();
}

}  // namespace
}  // namespace scsiport::test
