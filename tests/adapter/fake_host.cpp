#include "tests/adapter/fake_host.h"

namespace adapter::test {

AdapterConfig SmallConfig(const std::string &dir, int disks, std::uint64_t blocks)
{
    AdapterConfig c;
    PortConfig port;
    for (int i = 0; i < disks; ++i) {
        DeviceConfig d;
        d.name = "disk" + std::to_string(i);
        d.image = dir + "/disk" + std::to_string(i) + ".img";
        d.blocks = blocks;
        port.devices.push_back(d);
    }
    c.ports.push_back(port);
    return c;
}

}  // namespace adapter::test
