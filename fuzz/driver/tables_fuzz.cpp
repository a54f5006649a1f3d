// Tables the adapter writes into the driver's scratch memory, parsed as the
// driver parses them: an LCT twice (a first and a later one, cut where the
// input says) and a hardware log page. Whatever the bytes, the device table
// stays consistent and nothing is read outside the buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {

void CheckTable(const HBA_EXTENSION &hba)
{
    if (hba.DeviceCount > JEX_MAX_DEVICES) std::abort();
    for (ULONG bus = 0; bus < JEX_MAX_BUSES; ++bus) {
        for (ULONG target = 0; target < JEX_MAX_TARGETS; ++target) {
            const DEVICE_RECORD *d = hba.DeviceTable[bus][target];
            if (d == nullptr) continue;
            if (d < hba.Devices || d >= hba.Devices + JEX_MAX_DEVICES) std::abort();
            if (d->Bus != bus || d->Target != target || (d->DeviceFlags & (DEV_VALID | DEV_MAPPED)) != (DEV_VALID | DEV_MAPPED))
                std::abort();
            if (target == hba.Ports[bus].Target) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto hba = std::make_unique<HBA_EXTENSION>();
    hba->ScratchSize = 8192;
    for (DEVICE_RECORD &port : hba->Ports) port.Target = 7;
    // Exactly ScratchSize bytes, so a read past the end is caught.
    std::vector<UCHAR> scratch(hba->ScratchSize, 0);
    // The first byte says where the first table ends.
    if (size == 0) return 0;
    const std::size_t split = data[0] * (size - 1) / 255;
    ++data;
    --size;
    std::memcpy(scratch.data(), data, split < scratch.size() ? split : scratch.size());
    JexI2oParseLCT(hba.get(), scratch.data());
    CheckTable(*hba);
    std::fill(scratch.begin(), scratch.end(), 0);
    const std::size_t rest = size - split;
    std::memcpy(scratch.data(), data + split, rest < scratch.size() ? rest : scratch.size());
    JexI2oParseLCT(hba.get(), scratch.data());
    CheckTable(*hba);

    std::vector<UCHAR> page(data, data + (size < 512 ? size : 512));
    for (USHORT code : {4, 6}) {
        const UCHAR *p = JexI2oGetHwParameterPointer(page.data(), static_cast<ULONG>(page.size()), code);
        if (p != nullptr && (p < page.data() || p + 4 > page.data() + page.size())) std::abort();
    }
    return 0;
}
