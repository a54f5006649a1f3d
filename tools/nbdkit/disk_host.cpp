// Bringing the hosted stack up and down, and finding the disks to export.
#include "tools/nbdkit/disk_host.h"

#include <cstdio>
#include <cstring>

#include "jexi2o/bringup/bringup.h"
#include "platform/adapter/config_file.h"
#include "platform/scsiport/srb.h"
#include "tools/nbdkit/host_state.h"

namespace hosting {
namespace {

constexpr std::uint8_t kInquiryDirectAccess = 0x00;

std::string Trimmed(const std::uint8_t *bytes, std::size_t length)
{
    std::string text(reinterpret_cast<const char *>(bytes), length);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

std::uint32_t BigEndian32(const std::uint8_t *p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A data-in command of `cdb_length` bytes to the disk, CDB left to the
// caller; `sense` holds 64 bytes.
SCSI_REQUEST_BLOCK CapacitySrb(const Export &disk, UCHAR cdb_length, std::uint8_t *data, ULONG length,
                               std::uint8_t *sense)
{
    SCSI_REQUEST_BLOCK srb{};
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.PathId = disk.path_id;
    srb.TargetId = disk.target_id;
    srb.Lun = disk.lun;
    srb.CdbLength = cdb_length;
    srb.SrbFlags = SRB_FLAGS_DATA_IN;
    srb.DataBuffer = data;
    srb.DataTransferLength = length;
    srb.SenseInfoBuffer = sense;
    srb.SenseInfoBufferLength = 64;
    srb.TimeOutValue = 30;
    return srb;
}

// READ CAPACITY (10), and READ CAPACITY (16) when the disk is too large for
// it. False, with the reason logged, when the disk does not answer.
bool ReadCapacity(DiskHost::State &state, Export *disk)
{
    std::uint8_t data[32] = {};
    std::uint8_t sense[64] = {};
    SCSI_REQUEST_BLOCK srb = CapacitySrb(*disk, 10, data, 8, sense);
    srb.Cdb[0] = 0x25;
    if (SRB_STATUS(ExecuteWithRetries(*state.machine, disk->adapter, &srb, state.options.retries)) !=
        SRB_STATUS_SUCCESS) {
        state.Log(disk->name + ": READ CAPACITY failed: " + DescribeFailure(srb, sense));
        return false;
    }
    std::uint64_t last = BigEndian32(data);
    std::uint32_t block = BigEndian32(data + 4);
    if (last == 0xFFFFFFFF) {
        srb = CapacitySrb(*disk, 16, data, 32, sense);
        srb.Cdb[0] = 0x9E;
        srb.Cdb[1] = 0x10;
        srb.Cdb[13] = 32;
        if (SRB_STATUS(ExecuteWithRetries(*state.machine, disk->adapter, &srb, state.options.retries)) !=
            SRB_STATUS_SUCCESS) {
            state.Log(disk->name + ": READ CAPACITY (16) failed: " + DescribeFailure(srb, sense));
            return false;
        }
        last = (std::uint64_t{BigEndian32(data)} << 32) | BigEndian32(data + 4);
        block = BigEndian32(data + 8);
    }
    if (block == 0 || block > 65536 || (block & (block - 1)) != 0) {
        state.Log(disk->name + ": READ CAPACITY gave a block size of " + std::to_string(block) + " bytes");
        return false;
    }
    disk->blocks = last + 1;
    disk->block_size = block;
    return true;
}

}  // namespace

void DiskHost::State::Log(const std::string &line) const
{
    if (options.log) {
        options.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

DiskHost::DiskHost() : state_(std::make_unique<State>()) {}

DiskHost::~DiskHost()
{
    Stop();
}

std::string DiskHost::Start(const std::string &config_path, HostOptions options)
{
    State &s = *state_;
    if (s.machine != nullptr) {
        return "the host is already started";
    }
    s.options = std::move(options);
    adapter::MachineConfig adapters;
    std::string error = adapter::LoadMachineConfig(config_path, &adapters);
    if (!error.empty()) {
        return error;
    }
    if (adapters.adapters.empty()) {
        return config_path + ": no [[adapter]] in the file";
    }
    scsiport::MachineConfig config;
    config.os = s.options.win9x ? scsiport::OsFlavour::Windows9x : scsiport::OsFlavour::WindowsNt;
    config.mode = scsiport::TimeMode::RealTime;
    // Each NBD request waits on an nbdkit thread of its own: that thread
    // does the firmware's work for it, so a cached read costs no wake-ups.
    config.submitter_runs_hardware = true;
    for (adapter::AdapterConfig c : adapters.adapters) {
        // Real time: the firmware's disk I/O runs on worker threads.
        c.async_io = true;
        s.models.push_back(std::make_unique<adapter::Adapter>(c));
        const std::string problem = s.models.back()->Open();
        if (!problem.empty()) {
            return c.name + ": " + problem;
        }
        config.functions.push_back(
            {.device = static_cast<std::uint8_t>(s.models.size()), .hardware = s.models.back().get()});
    }
    s.machine = std::make_unique<scsiport::Machine>(config);
    JexI2oResetGlobals();
    const ULONG status = s.machine->LoadMiniport(DriverEntry);
    if (s.machine->AdapterCount() == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "the driver found no adapter (DriverEntry 0x%08X)", status);
        return text;
    }
    for (std::size_t a = 0; a < s.machine->AdapterCount(); ++a) {
        for (const scsiport::FoundUnit &unit : s.machine->Units(a)) {
            if ((unit.inquiry[0] & 0x1F) != kInquiryDirectAccess || (unit.inquiry[0] >> 5) != 0) {
                continue;  // the pseudo device, peripherals and absent units are not disks
            }
            Export disk;
            char name[32];
            std::snprintf(name, sizeof name, "a%zub%ut%u", a, unit.path_id, unit.target_id);
            disk.name = name;
            if (unit.lun != 0) {
                disk.name += "l" + std::to_string(unit.lun);
            }
            disk.adapter = a;
            disk.path_id = unit.path_id;
            disk.target_id = unit.target_id;
            disk.lun = unit.lun;
            disk.description = Trimmed(unit.inquiry + 8, 8) + " " + Trimmed(unit.inquiry + 16, 16) + " " +
                               Trimmed(unit.inquiry + 32, 4);
            const auto *hba = static_cast<const HBA_EXTENSION *>(s.machine->DeviceExtension(a));
            disk.fua = (hba->Flags & HBA_NO_FUA) == 0;
            if (ReadCapacity(s, &disk)) {
                s.exports.push_back(disk);
            }
        }
    }
    return "";
}

const std::vector<Export> &DiskHost::Exports() const
{
    return state_->exports;
}

const Export *DiskHost::Find(const std::string &name) const
{
    for (const Export &e : state_->exports) {
        if (name.empty() || e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

std::size_t DiskHost::AdapterCount() const
{
    return state_->machine != nullptr ? state_->machine->AdapterCount() : 0;
}

bool DiskHost::Control(std::size_t adapter, std::vector<std::uint8_t> buffer, ControlAnswer *answer)
{
    State &s = *state_;
    if (s.machine == nullptr || s.stopped || adapter >= s.machine->AdapterCount()) {
        return false;
    }
    answer->srb_status = s.machine->MiniportIoctl(adapter, buffer.data(), static_cast<ULONG>(buffer.size()));
    answer->buffer = std::move(buffer);
    return true;
}

std::string DiskHost::EventLog() const
{
    return state_->machine != nullptr ? state_->machine->Log().Format() : std::string();
}

std::uint32_t DiskHost::VolatileBlocks(const Export &disk)
{
    State &s = *state_;
    if (s.machine == nullptr || s.stopped || disk.adapter >= s.models.size() ||
        s.machine->AdapterCount() != s.models.size()) {
        return 0;
    }
    // The driver's device table says which TID the address stands for.
    const auto *hba = static_cast<const HBA_EXTENSION *>(s.machine->DeviceExtension(disk.adapter));
    for (ULONG i = 0; i < hba->DeviceCount && i < JEX_MAX_DEVICES; ++i) {
        const DEVICE_RECORD &d = hba->Devices[i];
        if ((d.DeviceFlags & DEV_MAPPED) != 0 && d.Bus == disk.path_id && d.Target == disk.target_id) {
            adapter::DiskImage *image = s.models[disk.adapter]->Disk(static_cast<std::uint16_t>(d.Tid));
            return image != nullptr ? image->VolatileBlocks() : 0;
        }
    }
    return 0;
}

std::uint32_t DiskHost::MostInFlight() const
{
    return state_->most_in_flight.load(std::memory_order_relaxed);
}

void DiskHost::Stop()
{
    State &s = *state_;
    if (s.machine == nullptr || s.stopped) {
        return;
    }
    s.stopped = true;
    s.machine->Shutdown();
    if (s.machine->Findings().Count() != 0) {
        s.Log("the port driver found faults:\n" + s.machine->Findings().Format());
    }
}

}  // namespace hosting
