// The fault soak: two adapters with three disks each serve thousands of
// reads and writes of checksummed blocks while the adapter models inject
// faults at random (lost, delayed and failed replies, error replies, no
// free frames, spurious interrupts, blink stops, a device vanishing and
// returning) and the port driver times requests out and resets buses as
// Windows does; a management tool asks for a quiesce and reset now and
// then. A request whose reply was lost completes when the adapter is reset:
// by such a quiesce, or by HwResetBus at the request's second timeout.
//
// Deterministic: everything follows from the seed. CI runs a few fixed
// seeds; by hand, JEX_SOAK_SEED and JEX_SOAK_REQUESTS run it with any seed
// and length, JEX_SOAK_DROP sets the probability of a lost reply per SCSI
// message, JEX_SOAK_QUIESCE the requests between quiesces (0: none), and
// JEX_SOAK_TRACE=N prints the last N events of the traces when the run
// fails. A failing seed fails the same way again.
//
// At the end: every request completed exactly once, none later than its
// timeout allows, every block the last successful write wrote reads back
// from the disk image as written, the event log holds only the unique
// values the faults explain, and the verifier found nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;
constexpr std::uint32_t kAdapters = 2;
constexpr std::uint32_t kDisks = 3;
constexpr std::uint32_t kBlocks = 512;
constexpr std::uint32_t kMaxRun = 8;        // blocks per request
constexpr std::uint32_t kDepth = 12;        // requests in flight per adapter
constexpr ULONG kTimeoutSeconds = 30;
constexpr std::uint32_t kUnknown = 0xFFFFFFFF;  // block content after a failed write
constexpr std::uint64_t kQuiesceEvery = 400;  // requests submitted between a management tool's quiesces

std::uint64_t Mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The 512 bytes of version `version` of a block; version 0 is the zeroed
// block of a fresh image.
void FillBlock(std::uint8_t *out, std::uint32_t adapter, std::uint32_t disk, std::uint32_t lba, std::uint32_t version)
{
    if (version == 0) {
        std::fill(out, out + 512, 0);
        return;
    }
    std::uint64_t state = Mix((std::uint64_t{adapter} << 56) ^ (std::uint64_t{disk} << 48) ^
                              (std::uint64_t{lba} << 32) ^ version);
    for (int i = 0; i < 512; i += 8) {
        state = Mix(state + 0x9E3779B97F4A7C15ULL);
        std::memcpy(out + i, &state, 8);
    }
}

struct Soak;

struct Io {
    Soak *soak = nullptr;
    Request request;
    std::vector<std::uint8_t> data;
    std::uint32_t adapter = 0, disk = 0, lba = 0, blocks = 0, version = 0;
    bool write = false;
    scsiport::Nanoseconds submitted = 0;
    std::uint32_t completions = 0;
};

// A management tool's quiesce-and-reset request, sent as IOCTL_SCSI_MINIPORT
// while the reads and writes go on; one per adapter at a time.
struct Quiesce {
    Soak *soak = nullptr;
    Control control = MakeControl(22, 0);
    SCSI_REQUEST_BLOCK srb{};
    bool in_flight = false;
    scsiport::Nanoseconds submitted = 0;
};

struct Soak {
    std::uint64_t rng = 0;
    RecoveryRig rig;
    std::vector<std::uint32_t> versions[kAdapters][kDisks];
    std::vector<bool> busy[kAdapters][kDisks];
    std::deque<std::unique_ptr<Io>> finished;
    std::uint32_t in_flight[kAdapters] = {};
    std::uint64_t submitted = 0, completed = 0, succeeded = 0, verified_blocks = 0, version_counter = 0;
    std::uint64_t mismatches = 0, double_completions = 0;
    std::uint64_t quiesces_sent = 0, quiesces_done = 0, quiesces_accepted = 0;
    scsiport::Nanoseconds longest = 0;
    Quiesce quiesce[kAdapters];

    std::uint64_t Next() { return Mix(rng += 0x9E3779B97F4A7C15ULL); }

    static void Done(void *context, SCSI_REQUEST_BLOCK *srb);
    static void QuiesceDone(void *context, SCSI_REQUEST_BLOCK *srb);
    void Complete(Io &io);
    void Submit();
    void SubmitQuiesce(std::uint32_t adapter);
};

void Soak::QuiesceDone(void *context, SCSI_REQUEST_BLOCK *)
{
    Quiesce *q = static_cast<Quiesce *>(context);
    Soak &soak = *q->soak;
    if (!q->in_flight) {
        soak.double_completions += 1;
        return;
    }
    q->in_flight = false;
    soak.quiesces_done += 1;
    soak.longest = std::max(soak.longest, soak.rig.Machine().Now() - q->submitted);
    soak.quiesces_accepted += q->srb.SrbStatus == SRB_STATUS_SUCCESS && q->control.Header().ReturnCode == 0 ? 1 : 0;
}

void Soak::SubmitQuiesce(std::uint32_t adapter)
{
    Quiesce &q = quiesce[adapter];
    if (q.in_flight) {
        return;
    }
    q.soak = this;
    q.control = MakeControl(22, 0);
    q.srb = SCSI_REQUEST_BLOCK{};
    q.srb.Length = sizeof q.srb;
    q.srb.Function = SRB_FUNCTION_IO_CONTROL;
    q.srb.SrbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    q.srb.DataBuffer = q.control.buffer.data();
    q.srb.DataTransferLength = static_cast<ULONG>(q.control.buffer.size());
    q.srb.TimeOutValue = q.control.Header().Timeout;
    q.in_flight = true;
    q.submitted = rig.Machine().Now();
    quiesces_sent += 1;
    ASSERT_TRUE(rig.Machine().Submit(adapter, &q.srb, Soak::QuiesceDone, &q));
}

void Soak::Done(void *context, SCSI_REQUEST_BLOCK *)
{
    Io *io = static_cast<Io *>(context);
    io->completions += 1;
    io->soak->Complete(*io);
}

void Soak::Complete(Io &io)
{
    if (io.completions > 1) {
        double_completions += 1;
        return;
    }
    completed += 1;
    in_flight[io.adapter] -= 1;
    longest = std::max(longest, rig.Machine().Now() - io.submitted);
    const bool ok = io.request.srb.SrbStatus == SRB_STATUS_SUCCESS;
    succeeded += ok ? 1 : 0;
    std::vector<std::uint32_t> &v = versions[io.adapter][io.disk];
    std::uint8_t expected[512];
    for (std::uint32_t i = 0; i < io.blocks; ++i) {
        const std::uint32_t lba = io.lba + i;
        busy[io.adapter][io.disk][lba] = false;
        if (io.write) {
            v[lba] = ok ? io.version : kUnknown;
        } else if (ok && v[lba] != kUnknown) {
            FillBlock(expected, io.adapter, io.disk, lba, v[lba]);
            if (std::memcmp(expected, io.data.data() + 512 * i, 512) != 0) {
                mismatches += 1;
            }
            verified_blocks += 1;
        }
    }
}

void Soak::Submit()
{
    auto io = std::make_unique<Io>();
    io->soak = this;
    io->adapter = static_cast<std::uint32_t>(Next() % kAdapters);
    if (in_flight[io->adapter] >= kDepth) {
        io->adapter ^= 1;
    }
    io->disk = static_cast<std::uint32_t>(Next() % kDisks);
    io->blocks = 1 + static_cast<std::uint32_t>(Next() % kMaxRun);
    io->lba = static_cast<std::uint32_t>(Next() % (kBlocks - io->blocks));
    for (std::uint32_t i = 0; i < io->blocks; ++i) {
        if (busy[io->adapter][io->disk][io->lba + i]) {
            return;  // overlaps a request in flight: another time
        }
    }
    io->write = (Next() % 2) == 0;
    io->data.resize(512 * io->blocks);
    if (io->write) {
        io->version = static_cast<std::uint32_t>(++version_counter);
        for (std::uint32_t i = 0; i < io->blocks; ++i) {
            FillBlock(io->data.data() + 512 * i, io->adapter, io->disk, io->lba + i, io->version);
        }
    }
    for (std::uint32_t i = 0; i < io->blocks; ++i) {
        busy[io->adapter][io->disk][io->lba + i] = true;
    }
    MakeReadWrite(io->request, io->write, 0, static_cast<std::uint8_t>(io->disk), io->lba,
                  static_cast<std::uint16_t>(io->blocks), io->data.data());
    io->request.srb.TimeOutValue = kTimeoutSeconds;
    io->submitted = rig.Machine().Now();
    in_flight[io->adapter] += 1;
    submitted += 1;
    Io *raw = io.get();
    finished.push_back(std::move(io));
    ASSERT_TRUE(rig.Machine().Submit(raw->adapter, &raw->request.srb, Soak::Done, raw));
}

std::vector<adapter::FaultConfig> RandomFaults(const std::string &adapter_name, double drop_probability)
{
    using Kind = adapter::FaultConfig::Kind;
    auto f = [](Kind kind, double probability, std::uint8_t function = 0) {
        adapter::FaultConfig c;
        c.kind = kind;
        c.probability = probability;
        c.count = 1000000;
        c.function = function;
        return c;
    };
    std::vector<adapter::FaultConfig> faults = {
        f(Kind::DelayReply, 0.01, I2O_PRIVATE_MESSAGE),
        f(Kind::FailReply, 0.003, I2O_PRIVATE_MESSAGE),
        f(Kind::ErrorReply, 0.005, I2O_PRIVATE_MESSAGE),
        f(Kind::NoFreeFrame, 0.01),
        f(Kind::SpuriousStatus, 0.001),
        f(Kind::Blink, 0.0005),
        f(Kind::DeviceVanish, 0.0005),
        f(Kind::DeviceAppear, 0.003),
    };
    faults[0].delay_ns = 2 * kSecond;
    faults[5].code = 0x5A;
    faults[6].device = faults[7].device = adapter_name + "-p0-d2";
    if (drop_probability > 0) {  // a fault without a probability would be armed at once
        faults.push_back(f(Kind::DropReply, drop_probability, I2O_PRIVATE_MESSAGE));
    }
    return faults;
}

// The last `last` events of the port driver's trace and of each firmware's.
void PrintTraces(DriverRig &rig, std::size_t last)
{
    static const char *const kPort[] = {"find", "init", "startio", "interrupt", "timer", "resetbus", "complete"};
    const std::vector<scsiport::TraceEvent> port = rig.Machine().Trace();
    for (std::size_t i = port.size() > last ? port.size() - last : 0; i < port.size(); ++i) {
        const scsiport::TraceEvent &e = port[i];
        std::printf("port %u %10.3f %-9s #%u status %02x\n", e.adapter, static_cast<double>(e.time) / kSecond,
                    kPort[static_cast<int>(e.kind)], e.request, e.status);
    }
    static const char *const kFirmware[] = {"posted", "bad-post", "taken", "failed", "reply", "dropped",
                                            "bad-return", "dma-refused", "state", "blink", "fault", "lct"};
    for (std::uint32_t a = 0; a < kAdapters; ++a) {
        const std::vector<adapter::TraceEvent> events = rig.Trace(a).Events();
        for (std::size_t i = events.size() > last ? events.size() - last : 0; i < events.size(); ++i) {
            const adapter::TraceEvent &e = events[i];
            std::printf("firmware %u %10.3f %-11s %08x %08x\n", a, static_cast<double>(e.time) / kSecond,
                        kFirmware[static_cast<int>(e.kind)], e.a, e.b);
        }
    }
}

std::uint64_t EnvOr(const char *name, std::uint64_t fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

void RunSoak(std::uint64_t seed, std::uint64_t requests, double drop_probability)
{
    Soak soak;
    soak.rng = seed;
    DriverRig &rig = soak.rig;
    rig.config.seed = seed;
    rig.config.shutdown_disks = false;  // the soak verifies the images itself
    // The disk class driver retries a request that timed out several times;
    // each time the port driver resets the bus.
    rig.config.timeout_resets = 6;
    const std::uint64_t trace = EnvOr("JEX_SOAK_TRACE", 0);
    rig.config.record_trace = trace != 0;
    for (std::uint32_t a = 0; a < kAdapters; ++a) {
        const std::string name = std::string("s") + static_cast<char>('0' + a);
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), name, 1, kDisks);
        for (adapter::DeviceConfig &disk : config.ports[0].devices) {
            disk.blocks = kBlocks;
        }
        config.seed = Mix(seed + a);
        config.hardware.quiesce_allowed = true;
        config.faults = RandomFaults(name, drop_probability);
        rig.Add(config);
        for (std::uint32_t d = 0; d < kDisks; ++d) {
            soak.versions[a][d].assign(kBlocks, 0);
            soak.busy[a][d].assign(kBlocks, false);
        }
    }
    ASSERT_EQ(rig.Load(HookEntry), STATUS_SUCCESS);

    // JEX_SOAK_QUIESCE=0 leaves the quiesces out: every lost reply is then
    // recovered by the port driver's timeouts alone.
    const std::uint64_t quiesce_every = EnvOr("JEX_SOAK_QUIESCE", kQuiesceEvery);
    std::uint64_t next_quiesce = quiesce_every;
    const scsiport::Nanoseconds limit = rig.Machine().Now() + 3600 * kSecond;
    auto busy = [&] {
        return soak.submitted < requests || soak.completed < soak.submitted || soak.quiesces_done < soak.quiesces_sent;
    };
    while (busy() && rig.Machine().Now() < limit) {
        while (soak.submitted < requests && soak.in_flight[0] + soak.in_flight[1] < 2 * kDepth) {
            const std::uint64_t before = soak.submitted;
            soak.Submit();
            if (soak.submitted == before) {
                break;
            }
        }
        if (quiesce_every != 0 && soak.submitted >= next_quiesce && soak.submitted < requests) {
            for (std::uint32_t a = 0; a < kAdapters; ++a) {
                soak.SubmitQuiesce(a);
            }
            next_quiesce = soak.submitted + quiesce_every;
        }
        rig.Machine().RunFor(kSecond / 100);
    }

    // Every block whose last write succeeded holds that write on the disk.
    std::uint64_t image_blocks = 0, image_mismatches = 0;
    std::uint8_t expected[512];
    for (std::uint32_t a = 0; a < kAdapters; ++a) {
        for (std::uint32_t d = 0; d < kDisks; ++d) {
            const std::string disk = std::string("s") + static_cast<char>('0' + a) + "-p0-d" + std::to_string(d);
            const std::vector<std::uint8_t> image = ImageBlocks(rig.Model(a), disk, 0, kBlocks);
            for (std::uint32_t lba = 0; lba < kBlocks; ++lba) {
                if (soak.versions[a][d][lba] == kUnknown) {
                    continue;
                }
                FillBlock(expected, a, d, lba, soak.versions[a][d][lba]);
                image_blocks += 1;
                image_mismatches += std::memcmp(expected, image.data() + 512 * lba, 512) != 0 ? 1 : 0;
            }
        }
    }

    // Faults the models injected, by kind; adapter resets the driver did.
    std::map<std::uint32_t, std::uint64_t> faults;
    std::uint64_t resets = 0;
    for (std::uint32_t a = 0; a < kAdapters; ++a) {
        for (const adapter::TraceEvent &event : rig.Trace(a).Events()) {
            if (event.kind == adapter::TraceEvent::Kind::FaultFired) {
                faults[event.a] += 1;
            } else if (event.kind == adapter::TraceEvent::Kind::MessageTaken && event.a == I2O_EXEC_IOP_RESET) {
                resets += 1;
            }
        }
    }
    // The blink code; a spurious reply status; and what a re-initialisation
    // disturbed by the faults logs (no frame, no reply of its own, refusals).
    const std::set<std::uint32_t> explained = {0x5A, 0x700, 0x702, 0x703, 0x704, 0x705, 0x707};
    std::uint64_t unexplained = 0;
    for (std::uint32_t value : rig.LoggedValues()) {
        unexplained += explained.count(value) == 0 ? 1 : 0;
    }
    static const char *const kNames[] = {"no-frame", "drop", "delay", "fail", "error", "status-never",
                                         "init-never", "reset-refused", "systab-refused", "enable-refused",
                                         "blink", "spurious", "medium", "appear", "vanish", "power"};
    std::string by_kind;
    for (const auto &[kind, count] : faults) {
        by_kind += std::string(" ") + (kind < std::size(kNames) ? kNames[kind] : "?") + "=" + std::to_string(count);
    }
    std::uint64_t late = 0;
    for (std::uint32_t a = 0; a < kAdapters; ++a) {
        late += rig.Extension(a)->LateReplies;
    }
    const std::uint64_t lost = faults[static_cast<std::uint32_t>(adapter::FaultConfig::Kind::DropReply)];
    std::printf("soak seed %llu: %llu requests (%llu ok), faults%s, %llu lost replies, %llu adapter resets "
                "(%llu of %llu quiesces), %llu late replies dropped, %llu blocks verified in flight, %llu on the "
                "images, longest request %.1f s\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(soak.completed),
                static_cast<unsigned long long>(soak.succeeded), by_kind.c_str(), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(resets), static_cast<unsigned long long>(soak.quiesces_accepted),
                static_cast<unsigned long long>(soak.quiesces_sent), static_cast<unsigned long long>(late),
                static_cast<unsigned long long>(soak.verified_blocks), static_cast<unsigned long long>(image_blocks),
                static_cast<double>(soak.longest) / kSecond);

    EXPECT_EQ(soak.submitted, requests);
    EXPECT_EQ(soak.completed, soak.submitted) << "requests never completed";
    EXPECT_EQ(soak.quiesces_done, soak.quiesces_sent) << "quiesce requests never completed";
    EXPECT_EQ(soak.double_completions, 0u);
    for (const auto &io : soak.finished) {
        EXPECT_EQ(io->completions, 1u) << "request at lba " << io->lba;
    }
    EXPECT_EQ(soak.mismatches, 0u) << "reads that returned other data than the last successful write";
    EXPECT_EQ(image_mismatches, 0u) << "blocks on the images other than the last successful write";
    EXPECT_LE(soak.longest, (kTimeoutSeconds * (rig.config.timeout_resets + 1)) * kSecond)
        << "a request hung past its timeouts and resets";
    EXPECT_EQ(unexplained, 0u) << rig.Machine().Log().Format();
    EXPECT_GT(soak.verified_blocks, 0u);
    EXPECT_GT(faults.size(), 5u) << "too few kinds of fault for the test to mean much";
    ExpectNoFindings(rig.Machine());
    if (trace != 0 && ::testing::Test::HasFailure()) {
        PrintTraces(rig, trace);
    }
}

constexpr double kDropProbability = 0.005;  // a lost reply per SCSI message

TEST(Soak, FixedSeeds)
{
    const std::uint64_t requests = EnvOr("JEX_SOAK_REQUESTS", 3000);
    const char *drop = std::getenv("JEX_SOAK_DROP");
    const double drop_probability = drop != nullptr && *drop != '\0' ? std::strtod(drop, nullptr) : kDropProbability;
    if (const char *seed = std::getenv("JEX_SOAK_SEED"); seed != nullptr && *seed != '\0') {
        RunSoak(EnvOr("JEX_SOAK_SEED", 1), requests, drop_probability);
        return;
    }
    for (std::uint64_t seed : {1u, 3u, 7u, 11u, 2026u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunSoak(seed, requests, drop_probability);
    }
}

}  // namespace
}  // namespace jexi2o::test
