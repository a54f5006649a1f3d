// `jex control CONFIG CODE [--adapter N] [--length BYTES] [--data HEX]
// [--tunnel] [--win9x]`: brings the driver up on the simulated adapters of a
// configuration file and sends one management control request ("JEXIOCT")
// to an adapter, as IOCTL_SCSI_MINIPORT or tunnelled in SCSI command 0x0E.
// Prints the SRB status, the return code and the data area the driver gave
// back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "platform/adapter/adapter.h"
#include "platform/scsiport/machine.h"
#include "tools/jex/command.h"
#include "tools/jex/simulated_adapters.h"

namespace {

struct Options {
    const char *config = nullptr;
    unsigned long code = 0;
    bool have_code = false;
    unsigned long adapter = 0;
    unsigned long length = 64;
    std::vector<std::uint8_t> data;
    bool tunnel = false;
    bool win9x = false;
};

bool ParseNumber(const char *text, unsigned long *value)
{
    errno = 0;
    char *end = nullptr;
    *value = std::strtoul(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

bool ParseHex(const char *text, std::vector<std::uint8_t> *bytes)
{
    const std::size_t n = std::strlen(text);
    if (n % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        const unsigned long byte = std::strtoul(pair, &end, 16);
        if (*end != '\0') {
            return false;
        }
        bytes->push_back(static_cast<std::uint8_t>(byte));
    }
    return true;
}

// Returns 0 when the arguments are usable, else the usage error's code.
int ParseOptions(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--win9x") == 0) {
            o->win9x = true;
        } else if (std::strcmp(argv[i], "--tunnel") == 0) {
            o->tunnel = true;
        } else if (std::strcmp(argv[i], "--adapter") == 0 && has_value) {
            if (!ParseNumber(argv[++i], &o->adapter)) {
                return jex::UsageError("control", "--adapter takes a number");
            }
        } else if (std::strcmp(argv[i], "--length") == 0 && has_value) {
            if (!ParseNumber(argv[++i], &o->length) || o->length > 65536) {
                return jex::UsageError("control", "--length takes a number of bytes up to 65536");
            }
        } else if (std::strcmp(argv[i], "--data") == 0 && has_value) {
            if (!ParseHex(argv[++i], &o->data)) {
                return jex::UsageError("control", "--data takes hexadecimal bytes, two digits each");
            }
        } else if (o->config == nullptr) {
            o->config = argv[i];
        } else if (!o->have_code) {
            if (!ParseNumber(argv[i], &o->code) || o->code > 0xFFFFFFFFul) {
                return jex::UsageError("control", "the control code is a number");
            }
            o->have_code = true;
        } else {
            return jex::UsageError("control", "give a configuration file and one control code");
        }
    }
    if (o->config == nullptr || !o->have_code) {
        return jex::UsageError("control", "give a configuration file of adapters and a control code");
    }
    if (o->data.size() > o->length) {
        return jex::UsageError("control", "--data is longer than --length");
    }
    return 0;
}

UCHAR Send(scsiport::Machine &machine, const Options &o, std::vector<std::uint8_t> &buffer)
{
    if (!o.tunnel) {
        return machine.MiniportIoctl(o.adapter, buffer.data(), static_cast<ULONG>(buffer.size()));
    }
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof(srb);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 12;
    srb.Cdb[0] = 0x0E;
    std::memcpy(&srb.Cdb[6], "JeXjEx", 6);
    srb.SrbFlags = SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT;
    srb.DataBuffer = buffer.data();
    srb.DataTransferLength = static_cast<ULONG>(buffer.size());
    srb.TimeOutValue = 30;
    return machine.Execute(o.adapter, &srb);
}

void PrintData(const std::uint8_t *data, std::size_t length)
{
    for (std::size_t at = 0; at < length; at += 16) {
        std::printf("  %04zx:", at);
        for (std::size_t i = at; i < at + 16 && i < length; ++i) {
            std::printf(" %02x", data[i]);
        }
        std::printf("\n");
    }
}

int RunControl(int argc, char **argv)
{
    Options o;
    if (const int usage = ParseOptions(argc, argv, &o); usage != 0) {
        return usage;
    }
    std::vector<std::unique_ptr<adapter::Adapter>> models;
    scsiport::MachineConfig config;
    config.os = o.win9x ? scsiport::OsFlavour::Windows9x : scsiport::OsFlavour::WindowsNt;
    if (!jex::OpenSimulatedAdapters("control", o.config, &models, &config)) {
        return 1;
    }
    scsiport::Machine machine(config);
    JexI2oResetGlobals();
    machine.LoadMiniport(DriverEntry);
    if (o.adapter >= machine.AdapterCount()) {
        std::fprintf(stderr, "jex control: adapter %lu not found (%zu found)\n", o.adapter, machine.AdapterCount());
        return 1;
    }

    std::vector<std::uint8_t> buffer(sizeof(SRB_IO_CONTROL) + o.length, 0);
    SRB_IO_CONTROL header{};
    header.HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header.Signature, "JEXIOCT", 8);
    header.Timeout = 30;
    header.ControlCode = static_cast<ULONG>(o.code);
    header.Length = static_cast<ULONG>(o.length);
    std::memcpy(buffer.data(), &header, sizeof header);
    if (!o.data.empty()) {
        std::memcpy(buffer.data() + sizeof header, o.data.data(), o.data.size());
    }
    const UCHAR status = Send(machine, o, buffer);
    std::memcpy(&header, buffer.data(), sizeof header);
    std::printf("control code %lu on adapter %lu (%s): SRB status 0x%02X, return code %u\n", o.code, o.adapter,
                o.tunnel ? "tunnelled" : "IOCTL", status, header.ReturnCode);
    PrintData(buffer.data() + sizeof header, o.length);
    machine.Shutdown();
    if (machine.Findings().Count() != 0) {
        std::fprintf(stderr, "jex control: the port driver found faults:\n%s", machine.Findings().Format().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

JEX_COMMAND("control", "CONFIG CODE [--adapter N] [--length BYTES] [--data HEX] [--tunnel] [--win9x]",
            "send one management control request to the driver on simulated adapters", RunControl);
