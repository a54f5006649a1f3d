#include "tests/adapter/fake_host.h"

#include <gtest/gtest.h>

namespace adapter::test {

bool FakeHost::DmaRead(std::uint64_t phys, void *buffer, std::size_t length) {
    if (phys < kBase || phys + length > kBase + kSize) return false;
    std::memcpy(buffer, &memory_[phys - kBase], length);
    return true;
}

bool FakeHost::DmaWrite(std::uint64_t phys, const void *buffer, std::size_t length) {
    if (phys < kBase || phys + length > kBase + kSize) return false;
    std::memcpy(&memory_[phys - kBase], buffer, length);
    return true;
}

std::uint64_t FakeHost::Alloc(std::size_t size, std::size_t align) {
    next_ = (next_ + align - 1) / align * align;
    std::uint64_t at = next_;
    next_ += size;
    EXPECT_LE(next_, kBase + kSize) << "fake host memory exhausted";
    return at;
}

std::uint32_t FakeHost::Word(std::uint64_t phys) const {
    const std::uint8_t *p = &memory_[phys - kBase];
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void FakeHost::PutWord(std::uint64_t phys, std::uint32_t v) {
    std::uint8_t *p = &memory_[phys - kBase];
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void FakeHost::Advance(std::uint64_t ns) {
    std::uint64_t target = now + ns;
    for (;;) {
        std::uint64_t next = adapter->RunDue(now);
        if (next > target || next <= now) break;
        now = next;
    }
    now = target;
    adapter->RunDue(now);
}

void FakeHost::WriteFrame(std::uint32_t mfa, const std::vector<std::uint32_t> &words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        adapter->Write32(0, mfa + static_cast<std::uint32_t>(4 * i), words[i]);
}

std::uint32_t FakeHost::Send(const std::vector<std::uint32_t> &words) {
    std::uint32_t mfa = TakeFrame();
    if (mfa == 0xFFFFFFFF) return mfa;
    WriteFrame(mfa, words);
    SetReg(0x40, mfa);
    return mfa;
}

std::uint64_t FakeHost::WaitReply(std::uint64_t limit_ns) {
    for (std::uint64_t waited = 0; waited <= limit_ns; waited += 1000) {
        if (Reg(0x30) & 0x8) {
            std::uint32_t phys = Reg(0x44);
            return phys == 0xFFFFFFFF ? 0 : phys;
        }
        Advance(1000);
    }
    return 0;
}

std::uint8_t FakeHost::ResetIop() {
    if (!scratch) scratch = Alloc(4096);
    PutWord(scratch, 0);
    if (Send({0x00080001, 0xBD001000, 0, 0, 0, 0, static_cast<std::uint32_t>(scratch), 0}) == 0xFFFFFFFF)
        return 0;
    for (int i = 0; i < 1000 && At(scratch)[0] == 0; ++i) Advance(1000);
    return At(scratch)[0];
}

bool FakeHost::StatusGet(std::uint8_t *block) {
    if (!scratch) scratch = Alloc(4096);
    std::memset(At(scratch + 256), 0, 88);
    std::uint32_t mfa;
    for (int i = 0; (mfa = TakeFrame()) == 0xFFFFFFFF && i < 10000; ++i) Advance(1000);
    if (mfa == 0xFFFFFFFF) return false;
    WriteFrame(mfa, {0x00090001, 0xA0001000, 0, 0, 0, 0, static_cast<std::uint32_t>(scratch + 256), 0, 88});
    SetReg(0x40, mfa);
    for (int i = 0; i < 1000 && At(scratch + 256)[87] == 0; ++i) Advance(1000);
    std::memcpy(block, At(scratch + 256), 88);
    return block[87] != 0;
}

std::uint32_t FakeHost::OutboundInit(std::uint32_t frames) {
    if (!scratch) scratch = Alloc(4096);
    PutWord(scratch + 512, 0);
    if (Send({0x00080061, 0xA1001000, 0, 0, 4096, 0x00040000, 0xD0000004, static_cast<std::uint32_t>(scratch + 512)}) ==
        0xFFFFFFFF)
        return 0;
    std::uint32_t status = 0;
    for (int i = 0; i < 5000; ++i) {
        status = Word(scratch + 512);
        if (status != 0 && status != 1) break;
        Advance(1000);
    }
    if (status != 4) return status;
    if (!reply_area) reply_area = Alloc(64 * 68, 4);
    reply_frames = frames;
    for (std::uint32_t i = 0; i < frames; ++i) SetReg(0x44, static_cast<std::uint32_t>(reply_area + 68 * i));
    return status;
}

std::string FakeHost::BringUp(std::uint32_t frames) {
    if (ResetIop() != 0x01) return "reset";
    std::uint8_t block[88];
    for (int i = 0;; ++i) {
        if (!StatusGet(block)) return "status";
        if (block[10] == 0x02) break;
        if (i > 100) return "state";
        Advance(1'000'000);
    }
    if (OutboundInit(frames) != 4) return "outbound";
    std::uint64_t table = Alloc(528);
    std::memset(At(table), 0, 528);
    if (Send({0x000C0000, 0xA3001000, 0, 0x1234, 0, 0, 0x10000000 | 528, static_cast<std::uint32_t>(table),
              0x10000000, 0, 0xD0000000, 0}) == 0xFFFFFFFF)
        return "systab frame";
    std::uint64_t r = WaitReply();
    if (!r || ReplyWord(r, 4) != 0) return "systab";
    GiveBack(r);
    Send({0x00040001, 0xD1001000, 0, 0x5678});
    r = WaitReply();
    if (!r || ReplyWord(r, 4) != 0) return "enable";
    GiveBack(r);
    SetReg(0x34, Reg(0x34) & ~0x8u);
    return adapter->IopState() == 0x08 ? "" : "not operational";
}

AdapterConfig SmallConfig(const std::string &dir, int disks, std::uint64_t blocks) {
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
