// `jex driver CONFIG [--win9x]`: brings the driver up on the simulated
// adapters a configuration file describes and prints what each adapter
// reported: its state bits, its buses, its devices, and the event log.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "platform/adapter/adapter.h"
#include "platform/adapter/config_file.h"
#include "platform/scsiport/machine.h"
#include "tools/jex/command.h"

namespace {

void PrintAdapter(std::size_t index, const HBA_EXTENSION &hba, const PORT_CONFIGURATION_INFORMATION &port)
{
    std::printf("adapter %zu: window 0x%08X, flags 0x%08X%s%s\n", index, hba.PhysicalBase, hba.Flags,
                (hba.Flags & HBA_ONLINE) != 0 ? ", online" : "", (hba.Flags & HBA_BLINKING) != 0 ? ", blinking" : "");
    std::printf("  buses %u, targets %u, scatter/gather elements %u, caches data %s, scratch %u bytes\n",
                port.NumberOfBuses, port.MaximumNumberOfTargets, hba.MaxSgElements, port.CachesData ? "yes" : "no",
                hba.ScratchSize);
    if ((hba.Flags & HBA_ONLINE) == 0) {
        return;
    }
    for (ULONG b = 0; b <= hba.HighestBus; ++b) {
        const DEVICE_RECORD &p = hba.Ports[b];
        if ((p.DeviceFlags & PORT_PRESENT) != 0) {
            std::printf("  bus %u: port TID 0x%03X, adapter id %u%s\n", b, p.Tid, p.Target,
                        (p.DeviceFlags & PORT_WIDE) != 0 ? ", 32 targets" : "");
        }
    }
    for (ULONG i = 0; i < hba.DeviceCount; ++i) {
        const DEVICE_RECORD &d = hba.Devices[i];
        if ((d.DeviceFlags & DEV_MAPPED) != 0) {
            std::printf("  bus %u target %u: TID 0x%03X, %s\n", d.Bus, d.Target, d.Tid,
                        (d.DeviceFlags & DEV_BLOCK_STORAGE) != 0 ? "block storage" : "SCSI peripheral");
        }
    }
}

int RunDriver(int argc, char **argv)
{
    const char *path = nullptr;
    bool win9x = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--win9x") == 0) {
            win9x = true;
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            return jex::UsageError("driver", "give one configuration file");
        }
    }
    if (path == nullptr) {
        return jex::UsageError("driver", "give a configuration file of adapters");
    }
    adapter::MachineConfig adapters;
    const std::string error = adapter::LoadMachineConfig(path, &adapters);
    if (!error.empty()) {
        std::fprintf(stderr, "jex driver: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<adapter::Adapter>> models;
    scsiport::MachineConfig config;
    config.os = win9x ? scsiport::OsFlavour::Windows9x : scsiport::OsFlavour::WindowsNt;
    for (const adapter::AdapterConfig &c : adapters.adapters) {
        models.push_back(std::make_unique<adapter::Adapter>(c));
        const std::string problem = models.back()->Open();
        if (!problem.empty()) {
            std::fprintf(stderr, "jex driver: %s: %s\n", c.name.c_str(), problem.c_str());
            return 1;
        }
        config.functions.push_back(
            {.device = static_cast<std::uint8_t>(models.size()), .hardware = models.back().get()});
    }
    scsiport::Machine machine(config);
    JexI2oResetGlobals();
    const ULONG status = machine.LoadMiniport(DriverEntry);
    std::printf("DriverEntry: 0x%08X, %zu of %zu adapters found (%s)\n", status, machine.AdapterCount(),
                models.size(), win9x ? "Windows 95/98" : "Windows NT");
    for (std::size_t i = 0; i < machine.AdapterCount(); ++i) {
        PrintAdapter(i, *static_cast<const HBA_EXTENSION *>(machine.DeviceExtension(i)), machine.PortConfiguration(i));
    }
    const std::string log = machine.Log().Format();
    if (!log.empty()) {
        std::printf("event log:\n%s", log.c_str());
    }
    machine.Shutdown();
    if (machine.Findings().Count() != 0) {
        std::fprintf(stderr, "jex driver: the port driver found faults:\n%s", machine.Findings().Format().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

JEX_COMMAND("driver", "CONFIG [--win9x]", "bring the driver up on the simulated adapters of a configuration file",
            RunDriver);
