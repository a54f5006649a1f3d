// The description of simulated adapters: what a configuration file holds and
// what tests build in code. Every field has the value a typical adapter of
// this family has, so a test sets only what it is about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adapter {

// I2O device classes the firmware offers in its logical configuration table.
inline constexpr std::uint16_t kClassBlockStorage = 0x010;
inline constexpr std::uint16_t kClassScsiPeripheral = 0x051;
inline constexpr std::uint16_t kClassBusAdapterPort = 0x080;
inline constexpr std::uint16_t kTidUnclaimed = 0xFFF;
// A disk's write cache keeps an undo log of this many blocks at most, set
// aside whole when the disk opens (64 MiB).
inline constexpr std::uint32_t kMaxCacheBlocks = 1u << 17;

struct DeviceConfig {
    std::string name;       // used by faults and tools to name the device
    std::uint16_t tid = 0;  // 0: assigned by the firmware
    std::uint16_t device_class = kClassBlockStorage;
    std::uint16_t user_tid = kTidUnclaimed;
    bool present = true;       // false: appears only when added (fault or call) and scanned
    std::string image;         // image file; created sparse when missing
    std::uint64_t blocks = 0;  // 0: the size of an existing image; else the size to create
    bool write_cache = false;  // writes without FUA stay volatile until a flush
    std::uint32_t cache_blocks = 4096;  // write cache size; a full cache is destaged
                                        // (at most kMaxCacheBlocks)
    std::string vendor = "JEX";         // INQUIRY vendor (8 characters, blank padded)
    std::string product = "I2O ARRAY";  // INQUIRY product (16)
    std::string revision = "2.04";      // INQUIRY revision (4)
    std::string serial;                 // VPD 0x80; empty: derived from the TID

    bool operator==(const DeviceConfig &) const = default;
};

struct PortConfig {
    std::uint16_t tid = 0;           // 0: assigned
    std::uint8_t bus_type = 0x10;    // group 0x0000 byte 0; 0x10 offers 32 target ids
    std::uint32_t initiator_id = 7;  // group 0x0200 field 1
    std::int32_t hrt_index = -1;     // port index the HRT gives the port; -1: its position
    std::vector<DeviceConfig> devices;

    bool operator==(const PortConfig &) const = default;
};

struct NvramConfig {
    bool no_flush = false;           // data byte 0x3D bit 0x08
    bool no_fua = false;             // data byte 0x3D bit 0x10
    bool option_32_08 = false;       // data byte 0x3A bit 0x08
    std::vector<std::uint8_t> page;  // full page (code, length, data); empty: built

    bool operator==(const NvramConfig &) const = default;
};

struct HardwareConfig {
    std::uint32_t cache_mb = 64;    // log parameter 4; 0 reports no cache memory
    bool quiesce_allowed = true;    // log parameter 6, second value byte bit 0x10
    std::string firmware = "2.04";  // log parameter 1

    bool operator==(const HardwareConfig &) const = default;
};

struct RomConfig {
    bool enabled = false;
    std::uint32_t address = 0xC8000;  // where the ROM sits in the BIOS area
    std::uint8_t size_byte = 16;      // byte 2: size in 512-byte units (0 allowed)
    std::uint32_t length = 0;         // decoded length; 0: size_byte * 512, at least 2048
    std::string version = "001.0U";   // six characters after " v"
    enum class Layout { Older, Newer } layout = Layout::Newer;
    std::vector<std::uint32_t> addresses;  // listed windows; empty: this adapter's own window
    bool marker = true;                    // false: no adapter marker, as a ROM of another card

    bool operator==(const RomConfig &) const = default;
};

// A fault and when it strikes. Trigger: at a time, after a number of
// messages, at random from the seed, or at once (none of them given).
struct FaultConfig {
    enum class Kind {
        NoFreeFrame,        // the inbound queue reads empty `count` times
        DropReply,          // a reply is never posted
        DelayReply,         // a reply is posted `delay_ns` late
        FailReply,          // a message is answered with a failed-message reply
        ErrorReply,         // a SCSI command answers CHECK CONDITION with the given sense
        StatusNever,        // ExecStatusGet never writes its SyncByte
        OutboundInitNever,  // the outbound init status word stays "in progress"
        ResetRefused,       // ExecIopReset answers status 0x02
        SysTabRefused,      // ExecSysTabSet answers an error
        SysEnableRefused,   // ExecSysEnable answers an error
        Blink,              // the firmware stops with `code`
        SpuriousStatus,     // the status bit is set with nothing on the outbound queue
        MediumError,        // a medium error at `lba` of `device`
        DeviceAppear,       // `device` (present = false) is added; a bus scan shows it
        DeviceVanish,       // `device` leaves the LCT
        PowerLoss,          // volatile writes are lost and the IOP starts from power on
    };
    Kind kind = Kind::NoFreeFrame;
    std::uint64_t at_ns = 0;  // trigger by time when has_time
    bool has_time = false;
    std::uint64_t after_messages = 0;  // trigger when this many messages were taken
    double probability = 0;            // trigger per message, from the seed
    std::uint32_t count = 1;           // how many times the fault applies once armed
    std::uint8_t function = 0;         // 0: any message; else only this function code
    std::uint8_t code = 0;             // Blink: the blink code
    bool persistent = false;           // Blink: survives an IOP reset
    std::uint64_t delay_ns = 0;        // DelayReply
    std::uint8_t sense_key = 0x04;     // ErrorReply
    std::uint8_t asc = 0x44;
    std::uint8_t ascq = 0x00;
    std::string device;     // MediumError, DeviceAppear, DeviceVanish
    std::uint64_t lba = 0;  // MediumError

    bool operator==(const FaultConfig &) const = default;
};

struct AdapterConfig {
    std::string name = "adapter0";
    std::uint64_t window_base = 0;  // initial BAR0; 0 leaves placement to the host
    std::uint32_t window_length = 0x400000;
    std::uint32_t frame_size_words = 128;  // InboundMFrameSize
    std::uint32_t frame_count = 64;        // inbound frames
    std::uint32_t max_outbound_frames = 64;
    std::uint32_t status_area_offset = 0x800;
    std::uint32_t frames_offset = 0x1000;
    std::uint16_t iop_id = 2;
    std::uint16_t organization_id = 0x1B;
    std::uint16_t pci_command = 0x0006;  // Command register as the BIOS left it
    std::uint8_t interrupt_line = 11;
    enum class StartState { Reset, Operational } start_state = StartState::Reset;
    std::uint64_t message_latency_ns = 2'000;  // from doorbell to processing
    std::uint64_t disk_latency_ns = 20'000;    // modelled in deterministic mode
    std::uint64_t reset_time_ns = 2'000'000;   // IOP reset until the RESET state
    std::uint64_t outbound_init_ns = 100'000;
    bool async_io = false;         // real-time mode: disk I/O on worker threads
    std::uint32_t io_threads = 4;  // disk I/O workers of the real-time mode
    std::uint64_t seed = 1;
    std::vector<PortConfig> ports;
    NvramConfig nvram;
    HardwareConfig hardware;
    RomConfig rom;
    std::vector<FaultConfig> faults;

    bool operator==(const AdapterConfig &) const = default;
};

struct MachineConfig {
    std::vector<AdapterConfig> adapters;

    bool operator==(const MachineConfig &) const = default;
};

// Checks a description for values the firmware cannot work with; returns an
// empty text when it is usable, else what is wrong.
std::string ValidateAdapterConfig(const AdapterConfig &config);

}  // namespace adapter
