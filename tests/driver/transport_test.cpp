// The message transport inside a callback of a configured adapter: a test
// entry point registers the driver's callbacks with a StartIo of its own,
// which runs the case's code when the test sends it a request with the
// vendor opcode 0xEE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"
#include "tests/driver/rig.h"

namespace jexi2o::test {
namespace {

// The code a case runs inside StartIo; set by the case before Execute.
std::function<void(HBA_EXTENSION *, SCSI_REQUEST_BLOCK *)> hook;

BOOLEAN HookStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI && srb->Cdb[0] == 0xEE && hook) {
        hook(static_cast<HBA_EXTENSION *>(extension), srb);
        srb->SrbStatus = SRB_STATUS_SUCCESS;
    } else {
        srb->SrbStatus = SRB_STATUS_SELECTION_TIMEOUT;
    }
    ScsiPortNotification(RequestComplete, extension, srb);
    ScsiPortNotification(NextRequest, extension);
    return TRUE;
}

ULONG HookEntry(PVOID argument1, PVOID argument2)
{
    return jexi2o::test::RegisterWithStartIo(argument1, argument2, HookStartIo);
}

// Runs `body` inside StartIo of adapter 0 of `rig` (loaded with HookEntry)
// with a data buffer of `length` bytes.
void RunInStartIo(DriverRig &rig, std::function<void(HBA_EXTENSION *, SCSI_REQUEST_BLOCK *)> body, ULONG length = 0)
{
    hook = std::move(body);
    void *buffer = length != 0 ? std::aligned_alloc(4096, length) : nullptr;
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof(srb);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 6;
    srb.Cdb[0] = 0xEE;
    srb.SrbFlags = length != 0 ? SRB_FLAGS_DATA_IN : SRB_FLAGS_NO_DATA_TRANSFER;
    srb.DataBuffer = buffer;
    srb.DataTransferLength = length;
    srb.TimeOutValue = 60;
    EXPECT_EQ(rig.Machine().Execute(0, &srb), SRB_STATUS_SUCCESS);
    std::free(buffer);
    hook = nullptr;
}

class Transport : public ::testing::Test {
protected:
    void Load(std::uint32_t run_pages = 0)
    {
        rig_.config.memory.run_pages = run_pages;
        rig_.Add(AdapterWithDisks(rig_.Dir(), "a", 1, 1));
        ASSERT_EQ(rig_.Load(HookEntry), STATUS_SUCCESS);
        loaded_ = true;
    }
    void Run(std::function<void(HBA_EXTENSION *, SCSI_REQUEST_BLOCK *)> body, ULONG length = 0)
    {
        RunInStartIo(rig_, std::move(body), length);
    }
    void TearDown() override
    {
        if (loaded_) {
            ExpectNoFindings(rig_.Machine());
        }
    }

    DriverRig rig_;
    bool loaded_ = false;
};

struct Element {
    ULONG count;
    ULONG flags;
    ULONG phys;
};

TEST(ScatterGather, ListCoversEachPhysicalRun)
{
    struct Case {
        const char *name;
        std::uint32_t run_pages;
        ULONG length;
        std::vector<ULONG> counts;
        std::vector<ULONG> flags;
    };
    const Case cases[] = {
        {"one run", 0, 3 * 4096, {3 * 4096}, {0xD0}},
        {"three runs", 1, 3 * 4096, {4096, 4096, 4096}, {0x10, 0x10, 0xD0}},
        {"two runs, the last one short", 2, 3 * 4096 - 100, {2 * 4096, 4096 - 100}, {0x10, 0xD0}},
        {"length 0", 1, 0, {0}, {0xD0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DriverRig rig;
        rig.config.memory.run_pages = c.run_pages;
        rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 0));
        ASSERT_EQ(rig.Load(HookEntry), STATUS_SUCCESS);
        std::vector<Element> elements;
        ULONG returned = 0;
        RunInStartIo(rig, [&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *srb) {
            UCHAR list[8 * 8] = {};
            returned = JexI2oBuildSGList(hba, srb, srb->DataBuffer, c.length, list);
            for (ULONG i = 0; i < returned && i < 8; ++i) {
                const ULONG word0 = JexI2oGetWord(list, 2 * i);
                elements.push_back({word0 & 0xFFFFFF, word0 >> 24, JexI2oGetWord(list, 2 * i + 1)});
                ULONG run = 0;
                const UCHAR *at = static_cast<UCHAR *>(srb->DataBuffer);
                for (ULONG k = 0; k < i; ++k) {
                    at += elements[k].count;
                }
                EXPECT_EQ(elements[i].phys,
                          ScsiPortGetPhysicalAddress(hba, srb, const_cast<UCHAR *>(at), &run).u.LowPart)
                    << "element " << i;
            }
        }, 3 * 4096);
        ASSERT_EQ(returned, c.counts.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            EXPECT_EQ(elements[i].count, c.counts[i]) << "element " << i;
            EXPECT_EQ(elements[i].flags, c.flags[i]) << "element " << i;
        }
        ExpectNoFindings(rig.Machine());
    }
}

// A message that gets no reply: 48 stalls of 62.5 ms with a 3-second limit,
// 0x707 logged, result 1, and the reply interrupt unmasked afterwards.
TEST_F(Transport, APolledExchangeGivesUpAfterItsTimeout)
{
    Load();
    ULONG result = 0;
    scsiport::Nanoseconds elapsed = 0;
    ULONG mask = 0;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
        REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        JexI2oPutWord(context->Message, 0, JexI2oHeaderWord0(0x01, 3));  // UtilNOP: never answered
        JexI2oPutWord(context->Message, 1, JexI2oHeaderWord1(0x00, 1, 0));
        const scsiport::Nanoseconds start = rig_.Machine().Now();
        result = JexI2oSendPolledCommand(hba, context, 3);
        elapsed = rig_.Machine().Now() - start;
        mask = ScsiPortReadRegisterUlong(hba->InterruptMask);
        EXPECT_EQ(context->ContextFlags & CTX_ACTIVE, 0u);
        EXPECT_EQ(hba->ActiveCount, 0u);
    });
    EXPECT_EQ(result, 1u);
    EXPECT_GE(elapsed, 48 * 62'500'000ull);
    EXPECT_LT(elapsed, 49 * 62'500'000ull);
    EXPECT_EQ(mask & JEX_INTERRUPT_REPLY, 0u);
    EXPECT_EQ(rig_.LoggedValues(), (std::vector<std::uint32_t>{0x707}));
}

TEST_F(Transport, APolledExchangeReturnsTheDetailOfARefusal)
{
    Load();
    ULONG refused = 0;
    ULONG answered = 1;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
        REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
        // ExecSysTabSet with a table of 4 bytes: invalid parameter.
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        refused = JexI2oSetSysTab(hba, context, hba->Uncached->Scratch, 4, nullptr, 0, nullptr, 0);
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        answered = JexI2oHrtGet(hba, context, hba->Uncached->Scratch, 512, nullptr, 1);
        EXPECT_EQ(hba->ActiveCount, 0u);
        EXPECT_EQ(hba->ActiveListHead, nullptr);
    });
    EXPECT_EQ(refused, 0x0010u);
    EXPECT_EQ(answered, 0u);
}

// The outbound queue stays empty: JexI2oGetReply gives up after about
// 100 ms.
TEST_F(Transport, GetReplyWaitsAboutOneHundredMillisecondsForAnEmptyQueue)
{
    Load();
    REQUEST_CONTEXT *got = nullptr;
    scsiport::Nanoseconds elapsed = 0;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
        const scsiport::Nanoseconds start = rig_.Machine().Now();
        got = JexI2oGetReply(hba);
        elapsed = rig_.Machine().Now() - start;
    });
    EXPECT_EQ(got, nullptr);
    EXPECT_GE(elapsed, 100'000'000ull);
    EXPECT_LT(elapsed, 101'000'000ull);
}

TEST_F(Transport, AFrameFreeOnlyAtTheSecondReadIsTaken)
{
    Load();
    struct Case {
        std::uint32_t empty_reads;
        ULONG expected;
    };
    for (const Case &c : {Case{1, 0}, Case{2, 1}}) {
        adapter::FaultConfig fault;
        fault.kind = adapter::FaultConfig::Kind::NoFreeFrame;
        fault.count = c.empty_reads;
        ULONG result = 99;
        Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
            rig_.Model(0).InjectFault(fault);
            REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
            context->ContextFlags = 0xFFFFFFFF & ~CTX_ACTIVE;
            result = JexI2oAllocMsg(hba, context);
            if (result == 0) {
                EXPECT_EQ(context->ContextFlags, 0u);
                EXPECT_EQ(context->FrameAddress, hba->MessageUnitBase + context->Mfa);
                // Give the frame back as a NOP.
                JexI2oPutWord(context->Message, 0, JexI2oHeaderWord0(0x01, 3));
                JexI2oSendMessage(hba, context);
                JexI2oRemoveMsgFromActiveList(hba, context);
            }
        });
        EXPECT_EQ(result, c.expected) << c.empty_reads << " empty reads";
    }
}

// Replaces the value the host reads from the inbound queue port next.
class InboundOverride : public adapter::AnswerHook {
public:
    std::optional<std::uint32_t> next;
    void Answer(adapter::AnswerPoint point, std::uint8_t *bytes, std::size_t length) override
    {
        if (point == adapter::AnswerPoint::InboundQueueRead && next.has_value() && length == 4) {
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[i] = static_cast<std::uint8_t>(*next >> (8 * i));
            }
            next.reset();
        }
    }
};

// An inbound queue read that names no room for a message inside the mapped
// window is no frame: nothing is written there, and the taking reports no
// free frame (the status read tries again and gets the next one).
TEST_F(Transport, AnInboundValueOutsideTheWindowIsNoFrame)
{
    Load();
    InboundOverride inbound;
    rig_.Model(0).SetAnswerHook(&inbound);
    struct Case {
        const char *name;
        std::uint32_t value;
    };
    for (const Case &c : {Case{"beyond the window", 0x10000000}, Case{"a message would pass the end", JEX_WINDOW_MAX - 64},
                          Case{"not word aligned", 0x1002}}) {
        ULONG alloc = 99, status = 99;
        Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
            REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
            context->Mfa = 0;
            inbound.next = c.value;
            alloc = JexI2oAllocMsg(hba, context);
            inbound.next = c.value;
            status = JexI2oGetStatus(hba, hba->MessageUnitBase, hba->Uncached->Scratch, 1000);
        });
        EXPECT_EQ(alloc, 1u) << c.name;
        EXPECT_EQ(status, 0u) << c.name;
        EXPECT_FALSE(inbound.next.has_value()) << c.name;
    }
    rig_.Model(0).SetAnswerHook(nullptr);
}

// An IOP whose status block keeps a state it leaves only by a reset.
class StatusStateOverride : public adapter::AnswerHook {
public:
    void Answer(adapter::AnswerPoint point, std::uint8_t *bytes, std::size_t length) override
    {
        if (point == adapter::AnswerPoint::StatusBlock && length >= 88) {
            bytes[10] = 0x10;  // IopState FAILED
            ++blocks;
        }
    }
    std::uint64_t blocks = 0;
};

// The status read asks again while the IOP answers a state it does not
// accept, but not for ever: its stalls stay within the poll limit and 20 s.
TEST_F(Transport, AStatusReadGivesUpOnAFailedIop)
{
    Load();
    StatusStateOverride failed;
    rig_.Model(0).SetAnswerHook(&failed);
    for (const ULONG limit : {1000000u, 40000000u}) {
        ULONG status = 99;
        const scsiport::Nanoseconds start = rig_.Machine().Now();
        Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
            status = JexI2oGetStatus(hba, hba->MessageUnitBase, hba->Uncached->Scratch, limit);
        });
        const scsiport::Nanoseconds took = rig_.Machine().Now() - start;
        EXPECT_EQ(status, 1u) << limit;
        EXPECT_GE(took, 20'000'000'000ll) << limit;
        EXPECT_LE(took, 20'000'000'000ll + limit * 1000ll + 10'000'000ll) << limit;
        EXPECT_GT(failed.blocks, 1000u) << limit;
    }
    rig_.Model(0).SetAnswerHook(nullptr);
}

int late_posts = 0;
ULONG CountLatePost(HBA_EXTENSION *, REQUEST_CONTEXT *context)
{
    late_posts += JexI2oReplyStatus(context->Reply) == 0 ? 1 : 100;
    return 0;
}

// A reply 10 s late: the LCT read (30 s) waits for it; the HRT read (3 s)
// gives up, and the late reply reaches the post routine through the
// interrupt path.
TEST_F(Transport, TheLctReadWaitsLongerThanTheOthers)
{
    Load();
    ULONG lct = 99, hrt = 99;
    scsiport::Nanoseconds lct_wait = 0;
    adapter::FaultConfig late;
    late.kind = adapter::FaultConfig::Kind::DelayReply;
    late.delay_ns = 10'000'000'000;
    late_posts = 0;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
        REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
        late.function = 0xA2;
        rig_.Model(0).InjectFault(late);
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        const scsiport::Nanoseconds start = rig_.Machine().Now();
        lct = JexI2oLCTNotify(hba, context, hba->Uncached->Scratch, 4096, nullptr, 1);
        lct_wait = rig_.Machine().Now() - start;
        late.function = 0xA8;
        rig_.Model(0).InjectFault(late);
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        context->PostRoutine = CountLatePost;
        hrt = JexI2oHrtGet(hba, context, hba->Uncached->Scratch, 4096, nullptr, 1);
    });
    EXPECT_EQ(lct, 0u);
    EXPECT_GE(lct_wait, 10'000'000'000ull);
    EXPECT_EQ(hrt, 1u);
    EXPECT_EQ(rig_.LoggedValues(), (std::vector<std::uint32_t>{0x707}));
    EXPECT_EQ(late_posts, 0);
    rig_.Machine().RunFor(10'000'000'000);
    EXPECT_EQ(late_posts, 1);
    EXPECT_EQ(rig_.Extension(0)->ActiveCount, 0u);
}

// An LCT reply that never comes: the polled read gives up after 30 s with
// 0x707 instead of holding the caller (driver start, an adapter reset)
// forever.
TEST_F(Transport, ALostLctReplyEndsTheWaitAfterThirtySeconds)
{
    Load();
    ULONG lct = 99;
    scsiport::Nanoseconds waited = 0;
    adapter::FaultConfig lost;
    lost.kind = adapter::FaultConfig::Kind::DropReply;
    lost.function = 0xA2;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
        REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
        rig_.Model(0).InjectFault(lost);
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        const scsiport::Nanoseconds start = rig_.Machine().Now();
        lct = JexI2oLCTNotify(hba, context, hba->Uncached->Scratch, 4096, nullptr, 1);
        waited = rig_.Machine().Now() - start;
    });
    EXPECT_EQ(lct, 1u);
    EXPECT_GE(waited, 30'000'000'000ull);
    EXPECT_LT(waited, 31'000'000'000ull);
    EXPECT_EQ(rig_.LoggedValues(), (std::vector<std::uint32_t>{0x707}));
    EXPECT_EQ(rig_.Extension(0)->ActiveCount, 0u);
}

// Re-initialisation as recovery does it: the adapter is reset and
// configured again, its entry rewritten, and it is not counted twice.
TEST_F(Transport, AReconfiguredAdapterIsCountedOnce)
{
    Load();
    ULONG initialised = 1, configured = 1;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
        initialised = JexI2oInitalizeAdapter(hba);
        configured = JexI2oConfigureAdapter(hba, GlobalI2oSystemTable, 1);
    });
    EXPECT_EQ(initialised, 0u);
    EXPECT_EQ(configured, 0u);
    EXPECT_EQ(GlobalI2oSystemTable[0], 1);
    EXPECT_EQ(rig_.Model(0).SystemTable()[0], 1);
    EXPECT_EQ(rig_.Model(0).IopState(), 0x08);
    EXPECT_EQ(rig_.Trace(0).Count(0xBD), 2u);
    EXPECT_EQ(rig_.Extension(0)->HighestBus, 0u);
    EXPECT_EQ(rig_.Extension(0)->Ports[0].DeviceFlags & PORT_RESCAN_DISARMED, PORT_RESCAN_DISARMED);
    EXPECT_TRUE(rig_.LoggedValues().empty()) << rig_.Machine().Log().Format();
}

// A window smaller than the 4 MB the driver maps at most: a frame, as long
// as the IOP's status block says, must lie inside the length mapped. The
// other values count as no frame and nothing is written for them (the
// status read takes the next frame); the last whole frame and one well
// inside are taken.
TEST(SmallWindow, AnInboundValueOutsideTheMappedLengthIsNoFrame)
{
    constexpr std::uint32_t kWindow = 0x10000;
    DriverRig rig;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 1, 1);
    config.window_length = kWindow;
    rig.Add(config);
    ASSERT_EQ(rig.Load(HookEntry), STATUS_SUCCESS);
    ASSERT_EQ(rig.Extension(0)->WindowLength, kWindow);
    InboundOverride inbound;
    rig.Model(0).SetAnswerHook(&inbound);
    struct Case {
        const char *name;
        std::uint32_t value;
        bool taken;
    };
    const std::uint32_t frame_bytes = config.frame_size_words * 4;  // as the status block says
    const Case cases[] = {
        {"beyond the mapped length", 2 * kWindow, false},
        {"at the mapped length", kWindow, false},
        {"a whole frame would pass the end", kWindow - frame_bytes + 4, false},
        {"the last whole frame", kWindow - frame_bytes, true},
        {"aligned, well inside", kWindow / 2, true},
    };
    PUCHAR const poison = reinterpret_cast<PUCHAR>(0xDEADBEEF);
    for (const Case &c : cases) {
        ULONG alloc = 99, status = 99;
        PUCHAR frame = nullptr;
        SCOPED_TRACE(c.name);
        RunInStartIo(rig, [&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
            REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
            context->FrameAddress = poison;
            inbound.next = c.value;
            alloc = JexI2oAllocMsg(hba, context);
            frame = context->FrameAddress;
            if (!c.taken) {
                inbound.next = c.value;
                status = JexI2oGetStatus(hba, hba->MessageUnitBase, hba->Uncached->Scratch, 1000);
            }
        });
        if (c.taken) {
            EXPECT_EQ(alloc, 0u) << c.name;
            EXPECT_EQ(frame, rig.Extension(0)->MessageUnitBase + c.value) << c.name;
        } else {
            EXPECT_EQ(alloc, 1u) << c.name;
            EXPECT_EQ(frame, poison) << c.name;
            EXPECT_EQ(status, 0u) << c.name;
        }
        EXPECT_FALSE(inbound.next.has_value()) << c.name;
    }
    rig.Model(0).SetAnswerHook(nullptr);
    for (const adapter::TraceEvent &event : rig.Trace(0).Events()) {
        EXPECT_NE(event.kind, adapter::TraceEvent::Kind::BadPost) << std::hex << event.a;
    }
    ExpectNoFindings(rig.Machine());
}

// How often the firmware saw `mfa` posted from time `since` on.
std::size_t PostsOf(TraceLog &trace, std::uint32_t mfa, std::uint64_t since)
{
    std::size_t posts = 0;
    for (const adapter::TraceEvent &event : trace.Events()) {
        posts += event.time >= since && event.kind == adapter::TraceEvent::Kind::FramePosted && event.a == mfa;
    }
    return posts;
}

// A polled exchange on the internal context gave up on frame A and the
// context took frame B for its next message; then the failed-message reply
// for A arrives. The NOP that hands A back goes into A; B is untouched and
// posted once, when its own message goes out.
TEST_F(Transport, ALateFailedReplyHandsBackItsOwnFrame)
{
    Load();
    ULONG frame_a = 0, frame_b = 0;
    std::uint64_t since = 0;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *) {
        REQUEST_CONTEXT *context = &hba->Uncached->InternalContext;
        adapter::FaultConfig fail;
        fail.kind = adapter::FaultConfig::Kind::FailReply;
        fail.function = I2O_EXEC_HRT_GET;
        rig_.Model(0).InjectFault(fail);
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        frame_a = context->Mfa;
        JexI2oHrtGet(hba, context, hba->Uncached->Scratch, 4096, nullptr, 0);
        ScsiPortStallExecution(10000);
        JexI2oRemoveMsgFromActiveList(hba, context);  // as a polled exchange that gave up
        ASSERT_EQ(JexI2oAllocMsg(hba, context), 0u);
        frame_b = context->Mfa;
        ASSERT_NE(frame_a, frame_b);
        since = rig_.Machine().Now();
        EXPECT_EQ(JexI2oGetReply(hba), context);
        EXPECT_EQ(context->Reply[1] & REPLY_FLAG_FAIL, REPLY_FLAG_FAIL);
        EXPECT_EQ(context->Mfa, frame_b);
        EXPECT_EQ(context->FrameAddress, hba->MessageUnitBase + frame_b);
        EXPECT_EQ(context->ContextFlags & CTX_ACTIVE, 0u);
        EXPECT_EQ(PostsOf(rig_.Trace(0), frame_a, since), 1u) << "the NOP goes into frame A";
        EXPECT_EQ(PostsOf(rig_.Trace(0), frame_b, since), 0u) << "frame B is untouched";
        // The context's next message goes out in B.
        JexI2oPutWord(context->Message, 0, JexI2oHeaderWord0(0x01, 3));
        JexI2oPutWord(context->Message, 1, JexI2oHeaderWord1(I2O_UTIL_NOP, 1, 0));
        JexI2oSendMessage(hba, context);
        JexI2oRemoveMsgFromActiveList(hba, context);
        ScsiPortStallExecution(10000);
        EXPECT_EQ(hba->ActiveCount, 0u);
    });
    EXPECT_EQ(PostsOf(rig_.Trace(0), frame_b, since), 1u) << "frame B posted once";
    for (const adapter::TraceEvent &event : rig_.Trace(0).Events()) {
        EXPECT_NE(event.kind, adapter::TraceEvent::Kind::BadPost) << std::hex << event.a;
    }
}

// Uncached memory in physical runs of one page: a reply frame whose 68 bytes
// cross into the next page is not lent, so replies with sense data (the
// invalid opcode) never land outside the driver's memory.
TEST(ReplyFrames, NoFrameLentAcrossAPhysicalBreak)
{
    DriverRig rig;
    rig.config.memory.uncached_run_pages = 1;
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 1));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    UCHAR sense[18] = {};
    // The pattern shifts by one half way, so that every lent frame gets a
    // reply with sense data whatever its place in the cycle.
    for (int n = 0; n < 100; ++n) {
        const bool invalid = (n + n / 50) % 2 == 0;
        SCSI_REQUEST_BLOCK srb{};
        srb.Length = sizeof(srb);
        srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
        srb.CdbLength = 6;
        srb.Cdb[0] = invalid ? 0xEE : 0x00;  // an invalid opcode, TEST UNIT READY
        srb.SenseInfoBuffer = sense;
        srb.SenseInfoBufferLength = sizeof(sense);
        srb.SrbFlags = SRB_FLAGS_NO_DATA_TRANSFER;
        srb.TimeOutValue = 10;
        const UCHAR status = rig.Machine().Execute(0, &srb);
        if (invalid) {
            EXPECT_EQ(status, SRB_STATUS_ERROR | SRB_STATUS_AUTOSENSE_VALID) << "request " << n;
        } else {
            EXPECT_EQ(status, SRB_STATUS_SUCCESS) << "request " << n;
        }
    }
    ExpectNoFindings(rig.Machine());
}

// Turns each error reply into a success whose SCSI status is still CHECK
// CONDITION: the reply's request status and adapter status become 0, the
// SCSI status and the sense data after the first 24 bytes stay.
class SuccessWithCheckCondition : public adapter::AnswerHook {
public:
    void Answer(adapter::AnswerPoint point, std::uint8_t *bytes, std::size_t length) override
    {
        if (point == adapter::AnswerPoint::ReplyFrame && length >= JEX_REPLY_BYTES && bytes[19] != 0) {
            bytes[19] = 0;  // ReqStatus
            bytes[17] = 0;  // adapter status; byte 16, the SCSI status, stays
        }
    }
};

TEST(ReplyFrames, ASuccessWithCheckConditionHandsOnItsOwnSense)
{
    DriverRig rig;
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 1));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    SuccessWithCheckCondition rewrite;
    rig.Model(0).SetAnswerHook(&rewrite);
    UCHAR sense[18] = {};
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof(srb);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 6;
    srb.Cdb[0] = 0xEE;  // an invalid opcode
    srb.SenseInfoBuffer = sense;
    srb.SenseInfoBufferLength = sizeof(sense);
    srb.SrbFlags = SRB_FLAGS_NO_DATA_TRANSFER;
    srb.TimeOutValue = 10;
    EXPECT_EQ(rig.Machine().Execute(0, &srb), SRB_STATUS_SUCCESS | SRB_STATUS_AUTOSENSE_VALID);
    rig.Model(0).SetAnswerHook(nullptr);
    EXPECT_EQ(srb.ScsiStatus, 0x02);
    EXPECT_EQ(sense[0] & 0x7F, 0x70) << "fixed-format sense data";
    EXPECT_EQ(sense[2] & 0x0F, 0x05) << "ILLEGAL REQUEST";
    EXPECT_EQ(sense[12], 0x20) << "invalid command operation code";
    ExpectNoFindings(rig.Machine());
}

// A buffer the port driver has no physical address for: no list, a
// failure. The same buffer in a SCSI request fails that request with an
// error; no execute message goes out and its frame is given back.
BOOLEAN UnknownBufferStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    static UCHAR unknown[4096];
    if (srb->Function == SRB_FUNCTION_EXECUTE_SCSI && srb->Cdb[0] == 0x28) {
        srb->DataBuffer = unknown;
    }
    return JexI2oStartIo(extension, srb);
}

ULONG UnknownBufferEntry(PVOID argument1, PVOID argument2)
{
    return jexi2o::test::RegisterWithStartIo(argument1, argument2, UnknownBufferStartIo);
}

TEST_F(Transport, AListOfAnUnknownBufferFails)
{
    Load();
    ULONG returned = 99;
    Run([&](HBA_EXTENSION *hba, SCSI_REQUEST_BLOCK *srb) {
        UCHAR unknown[4096];
        UCHAR list[8 * 8];
        returned = JexI2oBuildSGList(hba, srb, unknown, sizeof(unknown), list);
    }, 4096);
    EXPECT_EQ(returned, 0u);
    rig_.Machine().Shutdown();
    EXPECT_EQ(rig_.Machine().Findings().Count(scsiport::Violation::PhysicalAddressOutside), 1u);
    EXPECT_EQ(rig_.Machine().Findings().Count(), 1u) << rig_.Machine().Findings().Format();
    loaded_ = false;
}

TEST(ScatterGather, ARequestWithAnUnknownBufferFails)
{
    DriverRig rig;
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 1));
    ASSERT_EQ(rig.Load(UnknownBufferEntry), STATUS_SUCCESS);
    const std::size_t executes = rig.Trace(0).Count(I2O_PRIVATE_MESSAGE);
    void *buffer = std::aligned_alloc(4096, 4096);
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof(srb);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 10;
    srb.Cdb[0] = 0x28;  // READ(10), one block
    srb.Cdb[8] = 1;
    srb.SrbFlags = SRB_FLAGS_DATA_IN;
    srb.DataBuffer = buffer;
    srb.DataTransferLength = 512;
    srb.TimeOutValue = 10;
    EXPECT_EQ(rig.Machine().Execute(0, &srb), SRB_STATUS_ERROR);
    std::free(buffer);
    EXPECT_EQ(rig.Trace(0).Count(I2O_PRIVATE_MESSAGE), executes);
    EXPECT_EQ(rig.Extension(0)->ActiveCount, 0u);
    for (const adapter::TraceEvent &event : rig.Trace(0).Events()) {
        EXPECT_NE(event.kind, adapter::TraceEvent::Kind::BadPost) << std::hex << event.a;
    }
    rig.Machine().Shutdown();
    EXPECT_EQ(rig.Machine().Findings().Count(scsiport::Violation::PhysicalAddressOutside), 1u);
    EXPECT_EQ(rig.Machine().Findings().Count(), 1u) << rig.Machine().Findings().Format();
}

TEST(ActiveList, KeepsNewestFirstAndUnlinksAnyMember)
{
    HBA_EXTENSION hba{};
    REQUEST_CONTEXT a{}, b{}, c{};
    JexI2oAddMsgToActiveList(&hba, &a);
    JexI2oAddMsgToActiveList(&hba, &b);
    JexI2oAddMsgToActiveList(&hba, &c);
    EXPECT_EQ(hba.ActiveCount, 3u);
    EXPECT_EQ(hba.ActiveListHead, &c);
    EXPECT_EQ(c.Next, &b);
    EXPECT_EQ(b.Prev, &c);
    JexI2oRemoveMsgFromActiveList(&hba, &b);  // the middle one
    EXPECT_EQ(c.Next, &a);
    EXPECT_EQ(a.Prev, &c);
    EXPECT_EQ(b.ContextFlags & CTX_ACTIVE, 0u);
    JexI2oRemoveMsgFromActiveList(&hba, &c);  // the head
    EXPECT_EQ(hba.ActiveListHead, &a);
    EXPECT_EQ(a.Prev, nullptr);
    JexI2oRemoveMsgFromActiveList(&hba, &a);  // the only member
    EXPECT_EQ(hba.ActiveListHead, nullptr);
    EXPECT_EQ(hba.ActiveCount, 0u);
    EXPECT_EQ(a.ContextFlags & CTX_ACTIVE, 0u);
}

}  // namespace
}  // namespace jexi2o::test
