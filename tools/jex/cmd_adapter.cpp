// `jex adapter FILE`: checks a machine's adapter description and brings each
// adapter up on its own (reset, outbound queue, system table, enable, on a
// virtual clock), then prints what a driver would learn: the IOP's state,
// its ports and the devices of its logical configuration table.
#include <cstdio>
#include <cstring>

#include "platform/adapter/adapter.h"
#include "platform/adapter/config_file.h"
#include "platform/adapter/register_host.h"
#include "tools/jex/command.h"

namespace {

const char *ClassName(std::uint32_t cls)
{
    switch (cls) {
    case adapter::kClassBlockStorage: return "block storage";
    case adapter::kClassScsiPeripheral: return "SCSI peripheral";
    case adapter::kClassBusAdapterPort: return "bus adapter port";
    default: return "other";
    }
}

// Reads the LCT through the message unit and prints its entries.
void PrintLct(adapter::RegisterHost &host, adapter::Adapter &a)
{
    std::uint64_t buffer = host.Alloc(16384);
    host.Send({0x00080061, 0xA2001000, 0, 1, 0xFFFFFFFF, 0, 0xD0000000 | 16384,
               static_cast<std::uint32_t>(buffer)});
    std::uint64_t reply = host.WaitReply();
    if (!reply || host.ReplyWord(reply, 4) != 0) {
        std::printf("  LCT: no answer\n");
        return;
    }
    host.GiveBack(reply);
    std::uint32_t words = host.Word(buffer) & 0xFFFF;
    std::uint32_t entries = words * 4 > 12 ? (words * 4 - 12) / 36 : 0;
    std::printf("  LCT: %u entries, change indicator %u\n", entries, host.Word(buffer + 8));
    for (std::uint32_t i = 0; i < entries && 12 + 36 * (i + 1) <= 16384; ++i) {
        std::uint64_t e = buffer + 12 + 36 * i;
        std::uint32_t tid = (host.Word(e) >> 16) & 0xFFF;
        std::uint32_t cls = host.Word(e + 12) & 0xFFF;
        std::uint32_t user = host.Word(e + 20) & 0xFFF;
        char tag[9] = {};
        std::memcpy(tag, host.At(e + 24), 8);
        std::printf("    TID 0x%03X  %-16s  user 0x%03X  %s", tid, ClassName(cls), user, tag);
        if (adapter::DiskImage *disk = a.Disk(static_cast<std::uint16_t>(tid)))
            std::printf("  %llu blocks", static_cast<unsigned long long>(disk->Blocks()));
        std::printf("\n");
    }
}

int RunAdapter(int argc, char **argv)
{
    if (argc != 2)
        return jex::UsageError("adapter", "give one machine description (TOML file)");
    adapter::MachineConfig machine;
    std::string error = adapter::LoadMachineConfig(argv[1], &machine);
    if (!error.empty()) {
        std::fprintf(stderr, "jex adapter: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    for (const adapter::AdapterConfig &config : machine.adapters) {
        adapter::RegisterHost host;  // outlives the adapter's disk workers
        adapter::Adapter a(config);
        error = a.Open();
        if (!error.empty()) {
            std::fprintf(stderr, "jex adapter: %s: %s\n", config.name.c_str(), error.c_str());
            status = 1;
            continue;
        }
        host.adapter = &a;
        a.Attach(&host);
        std::printf("%s: window 0x%08llX, %u KB, %u frames of %u words\n", config.name.c_str(),
                    static_cast<unsigned long long>(a.Range(0).base), config.window_length / 1024,
                    config.frame_count, config.frame_size_words);
        std::string failed = host.BringUp();
        std::uint8_t cs[16];
        a.ConfigRead(0, cs, sizeof cs);
        if (!failed.empty()) {
            if (cs[0x0A] == 0xBC)
                std::printf("  stopped with blink code 0x%02X\n", cs[9]);
            else
                std::printf("  bring-up failed at: %s (IOP state 0x%02X)\n", failed.c_str(),
                            a.IopState());
            status = 1;
            continue;
        }
        std::printf("  IOP operational, LCT change indicator %u\n", a.LctChangeIndicator());
        for (std::size_t p = 0; p < config.ports.size(); ++p)
            std::printf("  port %zu: TID 0x%03X, bus type 0x%02X, initiator id %u\n", p,
                        a.PortTid(static_cast<std::uint32_t>(p)), config.ports[p].bus_type,
                        config.ports[p].initiator_id);
        PrintLct(host, a);
        if (a.RangeCount() > 1)
            std::printf("  option ROM at 0x%05llX, %u bytes\n",
                        static_cast<unsigned long long>(a.Range(1).base), a.Range(1).length);
    }
    return status;
}

}  // namespace

JEX_COMMAND("adapter", "FILE",
            "check an adapter description and bring its adapters up on their own", RunAdapter);
