#include "platform/adapter/config.h"

#include <set>

namespace adapter {

namespace {

bool PowerOfTwo(std::uint64_t v)
{
    return v && !(v & (v - 1));
}

}  // namespace

std::string ValidateAdapterConfig(const AdapterConfig &c)
{
    if (!PowerOfTwo(c.window_length) || c.window_length < 0x2000)
        return "window_length must be a power of two of at least 0x2000";
    if (c.frame_size_words < 16 || c.frame_size_words > 1024)
        return "frame_size_words must be 16 to 1024";
    if (c.frame_count < 1 || c.frame_count > 4096)
        return "frame_count must be 1 to 4096";
    if (c.max_outbound_frames < 1 || c.max_outbound_frames > 4096)
        return "max_outbound_frames must be 1 to 4096";
    std::uint64_t frames_end = static_cast<std::uint64_t>(c.frames_offset) +
                               static_cast<std::uint64_t>(c.frame_count) * c.frame_size_words * 4;
    if (c.frames_offset < 0x80 || c.frames_offset % 4 || frames_end > c.window_length)
        return "the inbound frames must lie in the window after the registers (frames_offset, "
               "frame_count)";
    if (c.status_area_offset < 0x80 || std::uint64_t{c.status_area_offset} + 16 > c.frames_offset)
        return "status_area_offset must lie between the registers and the frames";
    if (c.ports.size() > 16)
        return "at most 16 ports";
    if (c.rom.enabled) {
        if (c.rom.address < 0xC0000 || c.rom.address >= 0x100000 || c.rom.address % 2048)
            return "rom.address must be 2 KB aligned in 0xC0000 to 0xFFFFF";
        if (c.rom.version.size() != 6)
            return "rom.version must have six characters";
        if (c.rom.length != 0 && (c.rom.length < 1024 || c.rom.address + c.rom.length > 0x100000))
            return "rom.length must be at least 1024 and end below 1 MB";
    }
    std::set<std::string> names;
    for (const PortConfig &p : c.ports)
        for (const DeviceConfig &d : p.devices) {
            if (d.image.empty())
                return "device " + d.name + " has no image";
            if (d.device_class != kClassBlockStorage && d.device_class != kClassScsiPeripheral)
                return "device " + d.name + ": class must be 0x10 or 0x51";
            if (d.cache_blocks < 1 || d.cache_blocks > kMaxCacheBlocks)
                return "device " + d.name + ": cache_blocks must be 1 to " + std::to_string(kMaxCacheBlocks);
            if (!d.name.empty() && !names.insert(d.name).second)
                return "device name " + d.name + " is used twice";
        }
    for (const FaultConfig &f : c.faults) {
        bool needs_device = f.kind == FaultConfig::Kind::MediumError ||
                            f.kind == FaultConfig::Kind::DeviceAppear ||
                            f.kind == FaultConfig::Kind::DeviceVanish;
        if (needs_device && !names.count(f.device))
            return "fault names unknown device '" + f.device + "'";
        if (!(f.probability >= 0 && f.probability <= 1))  // NaN too
            return "fault probability must be 0 to 1";
    }
    return {};
}

}  // namespace adapter
