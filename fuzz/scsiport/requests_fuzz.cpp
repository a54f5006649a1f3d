// Requests from the layers above (an NBD client's through the plugin) and a
// miniport that misbehaves as the input says: every request must come back
// to its caller exactly once, whatever the fields of the SRB or the
// miniport's completions, and nothing may crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/scsiport/idle_function.h"
#include "platform/scsiport/machine.h"

namespace {

using namespace scsiport;

// The input, read a byte at a time; zeros when it runs out.
struct Input {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::uint32_t Word() { return Byte() | (Byte() << 8) | (Byte() << 16) | (static_cast<std::uint32_t>(Byte()) << 24); }
};
Input *g_input = nullptr;

ULONG FuzzFindAdapter(PVOID, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again)
{
    *again = FALSE;
    config->NumberOfBuses = 2;
    config->MaximumNumberOfTargets = 4;
    return SP_RETURN_FOUND;
}

// Held requests the miniport may complete later, from its timer.
std::vector<PSCSI_REQUEST_BLOCK> g_held;

void Finish(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    const std::uint8_t how = g_input->Byte();
    srb->SrbStatus = how & 1 ? g_input->Byte() : SRB_STATUS_SUCCESS;
    if (how & 2) {
        srb->DataTransferLength = g_input->Word();
    }
    if ((how & 4) && srb->SenseInfoBuffer != nullptr) {
        std::memset(srb->SenseInfoBuffer, 0x70, srb->SenseInfoBufferLength);
    }
    ScsiPortNotification(RequestComplete, extension, srb);
    if (how & 8) {
        ScsiPortNotification(RequestComplete, extension, srb);  // twice
    }
}

void FuzzTimer(PVOID extension)
{
    if (!g_held.empty()) {
        PSCSI_REQUEST_BLOCK srb = g_held.back();
        g_held.pop_back();
        Finish(extension, srb);
        ScsiPortNotification(NextRequest, extension);
    }
    if (!g_held.empty()) {
        ScsiPortNotification(RequestTimerCall, extension, FuzzTimer, 1000 + g_input->Byte() * 1000u);
    }
}

BOOLEAN FuzzStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    const std::uint8_t what = g_input->Byte();
    if (what % 4 == 0) {
        g_held.push_back(srb);
        ScsiPortNotification(RequestTimerCall, extension, FuzzTimer, 1000 + g_input->Byte() * 1000u);
    } else if (what % 4 != 3) {
        Finish(extension, srb);
    }
    if (what & 0x10) {
        ScsiPortNotification(NextLuRequest, extension, srb->PathId, srb->TargetId, srb->Lun);
    } else {
        ScsiPortNotification(NextRequest, extension);
    }
    return TRUE;
}

BOOLEAN FuzzResetBus(PVOID extension, ULONG path)
{
    if (g_input->Byte() & 1) {
        ScsiPortCompleteRequest(extension, static_cast<UCHAR>(path), 0xFF, 0xFF, SRB_STATUS_BUS_RESET);
        g_held.clear();
    }
    ScsiPortNotification(NextRequest, extension);
    return TRUE;
}

ULONG FuzzDriverEntry(PVOID Argument1, PVOID Argument2)
{
    char vendor[] = "1234";
    char device[] = "5678";
    HW_INITIALIZATION_DATA init{};
    init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_NT4;
    init.AdapterInterfaceType = PCIBus;
    init.HwInitialize = [](PVOID) -> BOOLEAN { return TRUE; };
    init.HwStartIo = FuzzStartIo;
    init.HwFindAdapter = FuzzFindAdapter;
    init.HwResetBus = FuzzResetBus;
    init.DeviceExtensionSize = 32;
    init.SrbExtensionSize = 64;
    init.NumberOfAccessRanges = 1;
    init.MultipleRequestPerLu = TRUE;
    init.VendorIdLength = 4;
    init.VendorId = vendor;
    init.DeviceIdLength = 4;
    init.DeviceId = device;
    return ScsiPortInitialize(Argument1, Argument2, &init, nullptr);
}

struct Request {
    SCSI_REQUEST_BLOCK srb;
    std::uint8_t data[512];
    std::uint8_t sense[32];
    int completions = 0;
};

void Completed(void *context, SCSI_REQUEST_BLOCK *)
{
    ++static_cast<Request *>(context)->completions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input input{data, size};
    g_input = &input;
    g_held.clear();
    IdleFunction window(0x1234, 0x5678);
    MachineConfig config;
    config.memory.ram_pages = 256;
    config.max_requests = 8;
    config.busy_retry_limit = 3;
    config.shutdown_disks = false;
    config.memory.run_pages = input.Byte() % 3;
    config.functions.push_back({.device = 1, .hardware = &window});
    std::vector<Request> requests(16);
    std::vector<bool> accepted(requests.size(), false);
    {
        Machine machine(config);
        machine.LoadMiniport(FuzzDriverEntry);
        for (std::size_t i = 0; i < requests.size() && input.at < input.size; ++i) {
            Request &r = requests[i];
            SCSI_REQUEST_BLOCK &srb = r.srb;
            srb.Function = input.Byte() % 0x18;
            srb.PathId = input.Byte() % 3;
            srb.TargetId = input.Byte() % 5;
            srb.Lun = input.Byte() % 9;
            srb.CdbLength = input.Byte() % 20;
            srb.SrbFlags = input.Word();
            srb.TimeOutValue = input.Byte() % 4;
            const std::uint32_t length = input.Word() % 600;
            srb.DataBuffer = length <= sizeof r.data ? r.data : nullptr;  // longer: refused
            srb.DataTransferLength = length;
            srb.SenseInfoBuffer = r.sense;
            srb.SenseInfoBufferLength = input.Byte() % (sizeof r.sense + 1);
            if (srb.Function == SRB_FUNCTION_ABORT_COMMAND && i > 0) {
                srb.NextSrb = &requests[input.Byte() % i].srb;
            }
            accepted[i] = machine.Submit(0, &srb, Completed, &r);
            if (input.Byte() & 1) {
                machine.RunFor(input.Byte() * 100'000ull);
            }
        }
        machine.Drain(200'000'000'000);
        machine.Shutdown();
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // A refused request is never delivered; an accepted one at most once
        // (one the miniport never finishes, without a timeout, stays out).
        if (requests[i].completions > 1 || (!accepted[i] && requests[i].completions != 0)) {
            std::abort();
        }
    }
    g_input = nullptr;
    return 0;
}
