#include "tests/driver/rig.h"

#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"

namespace jexi2o::test {

void TraceLog::Trace(const adapter::TraceEvent &event)
{
    std::lock_guard hold(mutex_);
    events_.push_back(event);
}

std::vector<adapter::TraceEvent> TraceLog::Events() const
{
    std::lock_guard hold(mutex_);
    return events_;
}

std::vector<std::uint8_t> TraceLog::Functions() const
{
    std::vector<std::uint8_t> functions;
    for (const adapter::TraceEvent &event : Events()) {
        if (event.kind == adapter::TraceEvent::Kind::MessageTaken) {
            functions.push_back(static_cast<std::uint8_t>(event.a));
        }
    }
    return functions;
}

std::size_t TraceLog::Count(std::uint8_t function) const
{
    std::size_t count = 0;
    for (std::uint8_t f : Functions()) {
        count += f == function ? 1 : 0;
    }
    return count;
}

adapter::AdapterConfig AdapterWithDisks(const std::string &dir, const std::string &name, int ports, int disks)
{
    adapter::AdapterConfig c;
    c.name = name;
    for (int p = 0; p < ports; ++p) {
        adapter::PortConfig port;
        for (int d = 0; d < disks; ++d) {
            adapter::DeviceConfig disk;
            disk.name = name + "-p" + std::to_string(p) + "-d" + std::to_string(d);
            disk.image = dir + "/" + disk.name + ".img";
            disk.blocks = 64;
            port.devices.push_back(disk);
        }
        c.ports.push_back(port);
    }
    return c;
}

DriverRig::DriverRig(scsiport::OsFlavour os)
{
    config.os = os;
}

std::size_t DriverRig::Add(const adapter::AdapterConfig &adapter_config, bool bios_only, std::uint16_t command)
{
    auto model = std::make_unique<adapter::Adapter>(adapter_config);
    EXPECT_EQ(model->Open(), "") << adapter_config.name;
    auto trace = std::make_unique<TraceLog>();
    model->SetTraceSink(trace.get());
    const std::size_t index = models_.size();
    config.functions.push_back({.bus = 0,
                                .device = static_cast<std::uint8_t>(index + 1),
                                .function = 0,
                                .hardware = model.get(),
                                .bios_only = bios_only,
                                .command = command});
    models_.push_back(std::move(model));
    traces_.push_back(std::move(trace));
    return index;
}

ULONG DriverRig::Load(scsiport::DriverEntryRoutine entry)
{
    machine_ = std::make_unique<scsiport::Machine>(config);
    JexI2oResetGlobals();
    return machine_->LoadMiniport(entry);
}

HBA_EXTENSION *DriverRig::Extension(std::size_t i)
{
    return static_cast<HBA_EXTENSION *>(machine_->DeviceExtension(i));
}

std::uint16_t DriverRig::AddDisk(std::size_t i, const std::string &name, std::uint64_t blocks)
{
    adapter::DeviceConfig disk;
    disk.name = name;
    disk.image = Dir() + "/" + name + ".img";
    disk.blocks = blocks;
    std::string error;
    const std::uint16_t tid = models_[i]->AddDevice(0, disk, false, &error);
    EXPECT_NE(tid, 0) << error;
    return tid;
}

std::vector<std::uint32_t> DriverRig::LoggedValues() const
{
    std::vector<std::uint32_t> values;
    for (const scsiport::EventLogEntry &entry : machine_->Log().Entries()) {
        if (!entry.from_port) {
            EXPECT_EQ(entry.error_code, SP_INTERNAL_ADAPTER_ERROR);
            values.push_back(entry.unique_id);
        }
    }
    return values;
}

std::string FlavourName(const ::testing::TestParamInfo<scsiport::OsFlavour> &flavour)
{
    return flavour.param == scsiport::OsFlavour::WindowsNt ? "Nt" : "Win9x";
}

void ExpectNoFindings(scsiport::Machine &machine)
{
    machine.Shutdown();
    EXPECT_EQ(machine.Findings().Count(), 0u) << machine.Findings().Format();
}

ULONG RegisterWithStartIo(PVOID argument1, PVOID argument2, PHW_STARTIO startIo)
{
    char vendor[4] = {'1', '0', '4', '4'};
    char device[4] = {'A', '5', '0', '1'};
    HW_INITIALIZATION_DATA init{};
    init.HwInitializationDataSize = HW_INITIALIZATION_DATA_SIZE_NT4;
    init.AdapterInterfaceType = PCIBus;
    init.HwInitialize = JexI2oInitialize;
    init.HwStartIo = startIo;
    init.HwInterrupt = JexI2oInterrupt;
    init.HwFindAdapter = JexI2oFindAdapter;
    init.HwResetBus = JexI2oResetBus;
    init.HwAdapterState = JexI2oAdapterState;
    init.DeviceExtensionSize = sizeof(HBA_EXTENSION);
    init.SpecificLuExtensionSize = sizeof(DEVICE_RECORD);
    init.SrbExtensionSize = sizeof(REQUEST_CONTEXT);
    init.NumberOfAccessRanges = 1;
    init.MapBuffers = TRUE;
    init.NeedPhysicalAddresses = TRUE;
    init.AutoRequestSense = TRUE;
    init.MultipleRequestPerLu = TRUE;
    init.VendorIdLength = 4;
    init.VendorId = vendor;
    init.DeviceIdLength = 4;
    init.DeviceId = device;
    return ScsiPortInitialize(argument1, argument2, &init, nullptr);
}

}  // namespace jexi2o::test
