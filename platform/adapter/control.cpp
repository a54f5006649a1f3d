// Run-time control of an adapter from any thread (devices added, removed
// and claimed, blink stops, power loss, faults) and its inspection.
#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

// ---- run-time control -----------------------------------------------------

std::uint16_t Adapter::AddDevice(std::uint32_t port, const DeviceConfig &device, bool visible,
                                 std::string *error)
{
    std::lock_guard lock(mutex_);
    if (port >= ports_.size()) {
        *error = "no port " + std::to_string(port);
        return 0;
    }
    std::uint16_t tid = device.tid;
    if (!tid) {
        while (FindDevice(next_tid_, false) || FindPort(next_tid_) >= 0)
            ++next_tid_;
        tid = next_tid_++;
    } else if (FindDevice(tid, false) || FindPort(tid) >= 0 || tid < 2 || tid > 0xFFE) {
        *error = "TID " + std::to_string(tid) + " is taken or out of range";
        return 0;
    }
    auto dev = std::make_unique<Device>();
    dev->config = device;
    dev->tid = tid;
    dev->port = port;
    dev->user_tid = device.user_tid;
    *error = dev->disk.Open(dev->config, tid);
    if (!error->empty())
        return 0;
    dev->presence = visible ? Device::Presence::Visible : Device::Presence::Added;
    devices_.push_back(std::move(dev));
    if (visible)
        LctChanged();
    return tid;
}

bool Adapter::RemoveDevice(std::uint16_t tid)
{
    std::lock_guard lock(mutex_);
    Device *d = FindDevice(tid, false);
    if (!d || d->presence == Device::Presence::Absent)
        return false;
    bool was_visible = d->presence == Device::Presence::Visible;
    d->presence = Device::Presence::Absent;
    if (was_visible)
        LctChanged();
    return true;
}

bool Adapter::ClaimDevice(std::uint16_t tid, std::uint16_t user_tid)
{
    std::lock_guard lock(mutex_);
    Device *d = FindDevice(tid, false);
    if (!d)
        return false;
    d->user_tid = user_tid & 0xFFF;
    if (d->presence == Device::Presence::Visible)
        LctChanged();
    return true;
}

void Adapter::StopWithBlinkCode(std::uint8_t code, bool persistent)
{
    FaultConfig f;
    f.kind = FaultConfig::Kind::Blink;
    f.code = code;
    f.persistent = persistent;
    InjectFault(f);
}

void Adapter::PowerLoss()
{
    FaultConfig f;
    f.kind = FaultConfig::Kind::PowerLoss;
    InjectFault(f);
}

void Adapter::InjectFault(const FaultConfig &fault)
{
    std::unique_lock lock(mutex_);
    faults_.push_back(FaultState{fault, 0, 0});
    std::uint32_t index = static_cast<std::uint32_t>(faults_.size() - 1);
    if (fault.has_time)
        Schedule(fault.at_ns, Event::FaultTime, 0, index);
    else if (fault.after_messages == 0 && fault.probability <= 0)
        ArmFault(index);
    lock.unlock();
    bool irq, work;
    TakeNotifications(&irq, &work);
    if (irq && bus_)
        bus_->InterruptChanged();
    if ((work || fault.has_time) && bus_)
        bus_->WorkPending();
}

void Adapter::SetTraceSink(TraceSink *sink)
{
    trace_.store(sink);
}

std::uint8_t Adapter::IopState()
{
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint32_t Adapter::LctChangeIndicator()
{
    std::lock_guard lock(mutex_);
    return lct_indicator_;
}

std::uint16_t Adapter::DeviceTid(const std::string &name)
{
    std::lock_guard lock(mutex_);
    for (auto &d : devices_)
        if (d->config.name == name)
            return d->tid;
    return 0;
}

std::uint16_t Adapter::PortTid(std::uint32_t port)
{
    std::lock_guard lock(mutex_);
    return port < ports_.size() ? ports_[port].tid : 0;
}

DiskImage *Adapter::Disk(std::uint16_t tid)
{
    std::lock_guard lock(mutex_);
    Device *d = FindDevice(tid, false);
    return d ? &d->disk.Image() : nullptr;
}

std::vector<std::uint8_t> Adapter::SystemTable()
{
    std::lock_guard lock(mutex_);
    return system_table_;
}

AdapterStats Adapter::Stats()
{
    std::lock_guard lock(mutex_);
    return stats_;
}

}  // namespace adapter
