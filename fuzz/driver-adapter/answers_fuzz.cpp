// The driver on the port driver stand-in, in virtual time, against an
// adapter whose answers the input changes (see platform/adapter/fuzz_answers.h):
// bring-up (on Windows NT, or on Windows 95/98 with the BIOS scan and an
// adapter only the BIOS reported), the port driver's bus scan, writes and
// reads on the disks found, two control requests and the timer, then the
// shutdown flush. Whatever the adapter says, the driver must not crash, touch
// memory it does not own (ASan, with every buffer exactly its size), hang
// (libFuzzer's timeout; waits are in virtual time and bounded by the
// requests' timeouts) or break the port driver's contract.
//
// Input: byte 0 flags (bit 0: Windows 95/98), bytes 1 and 2 the two control
// codes, then the answer script. An input of three zero bytes is a run with
// every answer as the firmware gives it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"
#include "platform/adapter/adapter.h"
#include "platform/adapter/fuzz_answers.h"
#include "platform/scsiport/machine.h"

namespace {

constexpr std::size_t kHeaderBytes = 3;
constexpr std::uint32_t kControlCodes = 25;
constexpr std::uint32_t kControlData = 128;
constexpr std::uint16_t kBlocks = 2;

std::string &Folder()
{
    static std::string folder;  // the images of every run, made again each run
    return folder;
}

void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
}

adapter::AdapterConfig Model(const std::string &name, int disks, bool rom)
{
    adapter::AdapterConfig c;
    c.name = name;
    c.frame_count = 16;
    c.max_outbound_frames = 16;
    adapter::PortConfig port;
    for (int d = 0; d < disks; ++d) {
        adapter::DeviceConfig disk;
        disk.name = name + "-d" + std::to_string(d);
        disk.image = Folder() + "/" + disk.name + ".img";
        disk.blocks = 16;
        std::filesystem::remove(disk.image);
        port.devices.push_back(disk);
    }
    c.ports.push_back(port);
    c.rom.enabled = rom;
    return c;
}

// A request whose buffers are exactly their size, so that the driver's
// copies past them are caught.
struct Request {
    SCSI_REQUEST_BLOCK srb{};
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> sense = std::vector<std::uint8_t>(18);
};

void Make(Request &r, const scsiport::FoundUnit &unit, std::uint8_t opcode, std::uint32_t length)
{
    r.srb = {};
    r.srb.Length = sizeof(r.srb);
    r.srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    r.srb.PathId = unit.path_id;
    r.srb.TargetId = unit.target_id;
    r.srb.Lun = unit.lun;
    r.srb.Cdb[0] = opcode;
    r.srb.CdbLength = opcode == 0x28 || opcode == 0x2A ? 10 : 6;
    if (r.srb.CdbLength == 10) {
        r.srb.Cdb[5] = 1;  // LBA 1
        r.srb.Cdb[8] = kBlocks;
    } else if (opcode == 0x12) {
        r.srb.Cdb[4] = static_cast<UCHAR>(length);
    }
    r.data.assign(length, opcode == 0x2A ? 0xA5 : 0);
    r.srb.SrbFlags = length == 0 ? SRB_FLAGS_NO_DATA_TRANSFER
                     : opcode == 0x2A ? SRB_FLAGS_DATA_OUT
                                      : SRB_FLAGS_DATA_IN;
    r.srb.DataBuffer = r.data.empty() ? nullptr : r.data.data();
    r.srb.DataTransferLength = length;
    r.srb.SenseInfoBuffer = r.sense.data();
    r.srb.SenseInfoBufferLength = static_cast<UCHAR>(r.sense.size());
    r.srb.TimeOutValue = 10;
}

void Run(scsiport::Machine &machine, std::size_t a, const scsiport::FoundUnit &unit, std::uint8_t opcode,
         std::uint32_t length)
{
    Request r;
    Make(r, unit, opcode, length);
    machine.Execute(a, &r.srb);
    // What the driver reports moved never exceeds what the buffer holds.
    if (r.srb.DataTransferLength > length) {
        std::fprintf(stderr, "opcode 0x%02x: %u bytes reported moved for a buffer of %u\n", opcode,
                     r.srb.DataTransferLength, length);
        std::abort();
    }
}

void Control(scsiport::Machine &machine, std::size_t a, std::uint8_t code)
{
    std::vector<std::uint8_t> buffer(sizeof(SRB_IO_CONTROL) + kControlData, 0);
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, "JEXIOCT", 8);
    header.Timeout = 10;
    header.ControlCode = code % kControlCodes;
    header.Length = kControlData;
    std::memcpy(buffer.data(), &header, sizeof header);
    machine.MiniportIoctl(a, buffer.data(), static_cast<ULONG>(buffer.size()));
}

// Findings that an adapter answering nonsense may cause without any fault of
// the driver: a word of a reply that the driver has the port driver convert
// and that is refused (that is how a context is checked), an interrupt the
// fuzzed status register hides, a model whose work never ends, and a request
// the port driver gave up after its timeouts because the adapter lost or
// garbled its reply (a bus reset leaves the requests in flight to the
// adapter's replies). With every answer as the firmware gave it, each
// finding is a fault.
bool DriverFault(const scsiport::Finding &f, bool answers_changed)
{
    if (!answers_changed) {
        return true;
    }
    switch (f.kind) {
    case scsiport::Violation::BadAddressWord: return f.what.rfind("ScsiPortUlongToPointer", 0) != 0;
    case scsiport::Violation::NeverCompleted: return f.what.rfind("not completed after", 0) != 0;
    case scsiport::Violation::InterruptStorm:
    case scsiport::Violation::WorkNeverEnds: return false;
    default: return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/fuzz-driver-adapter-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    Folder() = pattern;
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
    const bool win9x = (header[0] & 1) != 0;
    const std::size_t skip = size < kHeaderBytes ? size : kHeaderBytes;
    adapter::FuzzAnswers answers(data + skip, size - skip);

    std::vector<std::unique_ptr<adapter::Adapter>> models;
    scsiport::MachineConfig config;
    config.os = win9x ? scsiport::OsFlavour::Windows9x : scsiport::OsFlavour::WindowsNt;
    config.scan_luns = 1;
    config.busy_retry_limit = 3;
    config.reset_hold = 100'000'000;
    models.push_back(std::make_unique<adapter::Adapter>(Model("a", 2, win9x)));
    if (win9x) {
        models.push_back(std::make_unique<adapter::Adapter>(Model("b", 1, false)));
    }
    for (std::size_t i = 0; i < models.size(); ++i) {
        models[i]->SetAnswerHook(&answers);
        const std::string error = models[i]->Open();
        if (!error.empty()) {
            std::fprintf(stderr, "adapter model: %s\n", error.c_str());
            std::abort();
        }
        config.functions.push_back({.bus = 0,
                                    .device = static_cast<std::uint8_t>(i + 1),
                                    .hardware = models[i].get(),
                                    .bios_only = i == 1});
    }
    {
        scsiport::Machine machine(config);
        JexI2oResetGlobals();
        machine.LoadMiniport(DriverEntry);
        for (std::size_t a = 0; a < machine.AdapterCount(); ++a) {
            const std::vector<scsiport::FoundUnit> units = machine.Units(a);
            for (std::size_t u = 0; u < units.size() && u < 2; ++u) {
                Run(machine, a, units[u], 0x2A, kBlocks * 512u);
                Run(machine, a, units[u], 0x28, kBlocks * 512u);
                Run(machine, a, units[u], 0x12, 36);
                Run(machine, a, units[u], 0x00, 0);
            }
            Control(machine, a, header[1]);
            Control(machine, a, header[2]);
        }
        machine.RunFor(31'000'000'000);  // a tick of the driver's 30-second timer at least
        machine.Shutdown();
        bool fault = false;
        for (const scsiport::Finding &f : machine.Findings().All()) {
            if (DriverFault(f, answers.Applied() > 0)) {
                std::fprintf(stderr, "%s\n", scsiport::FormatFinding(f).c_str());
                fault = true;
            }
        }
        if (fault) {
            std::abort();
        }
    }
    return 0;
}
