#include "platform/adapter/register_host.h"

#include <chrono>

namespace adapter {

bool RegisterHost::DmaRead(std::uint64_t phys, void *buffer, std::size_t length)
{
    if (phys < kBase || phys + length > kBase + kSize)
        return false;
    std::memcpy(buffer, &memory_[phys - kBase], length);
    return true;
}

bool RegisterHost::DmaWrite(std::uint64_t phys, const void *buffer, std::size_t length)
{
    if (phys < kBase || phys + length > kBase + kSize)
        return false;
    std::memcpy(&memory_[phys - kBase], buffer, length);
    return true;
}

bool RegisterHost::DmaFill(std::uint64_t phys, std::size_t length, DmaFillRoutine fill, void *context)
{
    if (!lend || phys < kBase || phys + length > kBase + kSize)
        return false;
    fills.fetch_add(1);
    return fill(context, &memory_[phys - kBase], length);
}

std::uint64_t RegisterHost::Alloc(std::size_t size, std::size_t align)
{
    std::uint64_t at = (next_ + align - 1) / align * align;
    if (at + size > kBase + kSize)
        return 0;
    next_ = at + size;
    return at;
}

namespace {

std::uint64_t Monotonic()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

scsiport::Nanoseconds RegisterHost::Now() const
{
    return real_time_.load() ? Monotonic() - epoch_ : now;
}

void RegisterHost::WorkPending()
{
    ++work_pending;
    if (!real_time_.load())
        return;
    pending_.store(true);
    if (sleeping_.load()) {
        std::lock_guard lock(mutex_);
        wake_.notify_one();
    }
}

void RegisterHost::StartFirmwareThread()
{
    epoch_ = Monotonic() - now;
    real_time_.store(true);
    stop_.store(false);
    firmware_ = std::thread([this] { FirmwareLoop(); });
}

void RegisterHost::StopFirmwareThread()
{
    if (!firmware_.joinable())
        return;
    stop_.store(true);
    {
        std::lock_guard lock(mutex_);
        wake_.notify_one();
    }
    firmware_.join();
}

// Runs the firmware until stopped. After its work it polls for a while
// before it sleeps, so that a steady stream of doorbells and completions
// costs no wake-ups; WorkPending wakes it only while it sleeps.
void RegisterHost::FirmwareLoop()
{
    constexpr std::uint64_t kSpinNs = 200'000;
    while (!stop_.load()) {
        pending_.store(false);
        std::uint64_t start = Now();
        std::uint64_t next = adapter->RunDue(start);
        firmware_busy_ns.fetch_add(Now() - start, std::memory_order_relaxed);
        std::uint64_t spin_until = Now() + kSpinNs;
        for (std::uint64_t t = Now(), n = 0;
             !pending_.load() && !stop_.load() && t < next && t < spin_until; ++n) {
            __builtin_ia32_pause();
            if (n % 64 == 63)
                t = Now();  // reading the clock costs more than a poll
        }
        if (pending_.load() || Now() >= next)
            continue;
        std::unique_lock lock(mutex_);
        sleeping_.store(true);
        auto ready = [this] { return stop_.load() || pending_.load(); };
        if (next == scsiport::kNever)
            wake_.wait(lock, ready);
        else if (std::uint64_t t = Now(); t < next)
            wake_.wait_for(lock, std::chrono::nanoseconds(next - t), ready);
        sleeping_.store(false);
    }
}

std::uint32_t RegisterHost::Word(std::uint64_t phys) const
{
    const std::uint8_t *p = &memory_[phys - kBase];
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void RegisterHost::PutWord(std::uint64_t phys, std::uint32_t v)
{
    std::uint8_t *p = &memory_[phys - kBase];
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void RegisterHost::Advance(std::uint64_t ns)
{
    std::uint64_t target = now + ns;
    for (;;) {
        std::uint64_t next = adapter->RunDue(now);
        if (next > target || next <= now)
            break;
        now = next;
    }
    now = target;
    adapter->RunDue(now);
}

void RegisterHost::WriteFrame(std::uint32_t mfa, const std::vector<std::uint32_t> &words)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        adapter->Write32(0, mfa + static_cast<std::uint32_t>(4 * i), words[i]);
}

std::uint32_t RegisterHost::Send(const std::vector<std::uint32_t> &words)
{
    std::uint32_t mfa = TakeFrame();
    if (mfa == 0xFFFFFFFF)
        return mfa;
    WriteFrame(mfa, words);
    SetReg(0x40, mfa);
    return mfa;
}

std::uint64_t RegisterHost::WaitReply(std::uint64_t limit_ns)
{
    for (std::uint64_t waited = 0; waited <= limit_ns; waited += 1000) {
        if (Reg(0x30) & 0x8) {
            std::uint32_t phys = Reg(0x44);
            return phys == 0xFFFFFFFF ? 0 : phys;
        }
        Advance(1000);
    }
    return 0;
}

std::uint8_t RegisterHost::ResetIop()
{
    if (!scratch)
        scratch = Alloc(4096);
    PutWord(scratch, 0);
    if (Send({0x00080001, 0xBD001000, 0, 0, 0, 0, static_cast<std::uint32_t>(scratch), 0}) ==
        0xFFFFFFFF)
        return 0;
    for (int i = 0; i < 1000 && At(scratch)[0] == 0; ++i)
        Advance(1000);
    return At(scratch)[0];
}

bool RegisterHost::StatusGet(std::uint8_t *block)
{
    if (!scratch)
        scratch = Alloc(4096);
    std::memset(At(scratch + 256), 0, 88);
    std::uint32_t mfa;
    for (int i = 0; (mfa = TakeFrame()) == 0xFFFFFFFF && i < 10000; ++i)
        Advance(1000);
    if (mfa == 0xFFFFFFFF)
        return false;
    WriteFrame(mfa, {0x00090001, 0xA0001000, 0, 0, 0, 0, static_cast<std::uint32_t>(scratch + 256),
                     0, 88});
    SetReg(0x40, mfa);
    for (int i = 0; i < 1000 && At(scratch + 256)[87] == 0; ++i)
        Advance(1000);
    std::memcpy(block, At(scratch + 256), 88);
    return block[87] != 0;
}

std::uint32_t RegisterHost::OutboundInit(std::uint32_t frames)
{
    if (!scratch)
        scratch = Alloc(4096);
    PutWord(scratch + 512, 0);
    if (Send({0x00080061, 0xA1001000, 0, 0, 4096, 0x00040000, 0xD0000004,
              static_cast<std::uint32_t>(scratch + 512)}) == 0xFFFFFFFF)
        return 0;
    std::uint32_t status = 0;
    for (int i = 0; i < 5000; ++i) {
        status = Word(scratch + 512);
        if (status != 0 && status != 1)
            break;
        Advance(1000);
    }
    if (status != 4)
        return status;
    if (!reply_area)
        reply_area = Alloc(64 * 68, 4);
    reply_frames = frames;
    for (std::uint32_t i = 0; i < frames; ++i)
        SetReg(0x44, static_cast<std::uint32_t>(reply_area + 68 * i));
    return status;
}

std::string RegisterHost::BringUp(std::uint32_t frames)
{
    if (ResetIop() != 0x01)
        return "reset";
    std::uint8_t block[88];
    for (int i = 0;; ++i) {
        if (!StatusGet(block))
            return "status";
        if (block[10] == 0x02)
            break;
        if (i > 100)
            return "state";
        Advance(1'000'000);
    }
    if (OutboundInit(frames) != 4)
        return "outbound";
    std::uint64_t table = Alloc(528);
    std::memset(At(table), 0, 528);
    if (Send({0x000C0000, 0xA3001000, 0, 0x1234, 0, 0, 0x10000000 | 528,
              static_cast<std::uint32_t>(table), 0x10000000, 0, 0xD0000000, 0}) == 0xFFFFFFFF)
        return "systab frame";
    std::uint64_t r = WaitReply();
    if (!r || ReplyWord(r, 4) != 0)
        return "systab";
    GiveBack(r);
    Send({0x00040001, 0xD1001000, 0, 0x5678});
    r = WaitReply();
    if (!r || ReplyWord(r, 4) != 0)
        return "enable";
    GiveBack(r);
    SetReg(0x34, Reg(0x34) & ~0x8u);
    return adapter->IopState() == 0x08 ? "" : "not operational";
}

}  // namespace adapter
