// Drives a brought-up adapter with arbitrary messages and register writes,
// as a faulty or hostile host might: the firmware must answer or refuse,
// never crash, and every reply it posts must sit in a frame the host lent
// (the bring-up's, or any address the input itself wrote to the outbound
// queue register, which lends a frame there as a real host would).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/adapter/adapter.h"
#include "platform/adapter/register_host.h"

namespace {

const std::string &ImagePath()
{
    static const std::string path = [] {
        std::string p = "/tmp/jex-fuzz-adapter-" + std::to_string(::getpid()) + ".img";
        std::atexit([] { ::unlink(ImagePath().c_str()); });
        return p;
    }();
    return path;
}

struct Input {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    bool Empty() const { return at >= size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::uint32_t Word()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    adapter::AdapterConfig c;
    c.frame_count = 8;
    c.frame_size_words = 32;
    adapter::PortConfig port;
    adapter::DeviceConfig d;
    d.name = "disk0";
    d.image = ImagePath();
    d.blocks = 256;
    port.devices.push_back(d);
    c.ports.push_back(port);
    adapter::RegisterHost host;  // outlives the adapter
    adapter::Adapter a(c);
    if (!a.Open().empty())
        return 0;
    host.adapter = &a;
    a.Attach(&host);
    if (!host.BringUp(8).empty())
        std::abort();
    std::uint64_t buffer = host.Alloc(64 * 1024, 4096);

    std::vector<std::uint32_t> lent;  // frames the input lent through the outbound queue register
    Input in{data, size};
    while (!in.Empty()) {
        switch (in.Byte() % 5) {
        case 0: {  // a message of up to 40 words; addresses point into host memory or anywhere
            std::uint32_t mfa = host.TakeFrame();
            if (mfa == 0xFFFFFFFF)
                break;
            std::uint32_t words = in.Byte() % 41;
            for (std::uint32_t i = 0; i < words; ++i) {
                std::uint32_t w = in.Word();
                if (i >= 4 && (w & 0x3) == 1)
                    w = static_cast<std::uint32_t>(buffer) + (w & 0xFFF0);
                a.Write32(0, mfa + 4 * i, w);
            }
            host.SetReg(0x40, mfa);
            break;
        }
        case 1: {  // take a reply and give it back
            std::uint32_t r = host.Reg(0x44);
            if (r == 0xFFFFFFFF)
                break;
            const bool bring_up_frame =
                r >= host.reply_area && r < host.reply_area + 8 * 68 && (r - host.reply_area) % 68 == 0;
            if (!bring_up_frame && std::find(lent.begin(), lent.end(), r) == lent.end())
                std::abort();
            host.GiveBack(r);
            break;
        }
        case 2: host.Advance(in.Byte() * 10'000ull); break;
        case 3: {  // any register write
            std::uint32_t offset = (in.Byte() % 0x20) * 4;
            std::uint32_t value = in.Word();
            if (offset == 0x44)
                lent.push_back(value);
            a.Write32(0, offset, value);
            break;
        }
        case 4: {  // configuration space
            std::uint8_t value = in.Byte();
            a.ConfigWrite(in.Byte(), &value, 1);
            break;
        }
        }
    }
    host.Advance(100'000'000);
    return 0;
}
