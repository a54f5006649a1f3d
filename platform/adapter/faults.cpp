// Fault injection: arming faults by time, by message count or at random
// from the seed, the faults that act at once (blink stop, medium error,
// devices appearing and vanishing, power loss), and the lookup the message
// paths use for the faults that change one message or reply.
#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

namespace {

bool IsAction(FaultConfig::Kind kind)
{
    switch (kind) {
    case FaultConfig::Kind::Blink:
    case FaultConfig::Kind::MediumError:
    case FaultConfig::Kind::DeviceAppear:
    case FaultConfig::Kind::DeviceVanish:
    case FaultConfig::Kind::PowerLoss:
    case FaultConfig::Kind::SpuriousStatus: return true;
    default: return false;
    }
}

// splitmix64: a small generator whose sequence depends only on the seed.
std::uint64_t NextRandom(std::uint64_t *state)
{
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

void Adapter::ArmFault(std::uint32_t index)
{
    FaultState &f = faults_[index];
    Trace(TraceEvent::Kind::FaultFired, static_cast<std::uint32_t>(f.config.kind));
    if (IsAction(f.config.kind)) {
        FireAction(f.config);
        return;
    }
    std::uint32_t times = f.config.count ? f.config.count : 1;
    if (f.config.kind == FaultConfig::Kind::NoFreeFrame) {
        // Consumed by register reads, which take only the queue lock.
        std::lock_guard queue(queue_mutex_);
        no_free_frames_ += times;
        return;
    }
    f.armed += times;
}

const FaultConfig *Adapter::TakeFault(FaultConfig::Kind kind, std::uint8_t function)
{
    for (FaultState &f : faults_) {
        if (f.config.kind != kind || f.armed == 0)
            continue;
        if (f.config.function != 0 && f.config.function != function)
            continue;
        --f.armed;
        return &f.config;
    }
    return nullptr;
}

void Adapter::CountMessageForFaults()
{
    ++messages_taken_;
    for (std::uint32_t i = 0; i < faults_.size(); ++i) {
        FaultState &f = faults_[i];
        if (f.config.has_time)
            continue;
        if (f.config.probability > 0) {
            std::uint32_t limit = f.config.count ? f.config.count : 1;
            double draw = static_cast<double>(NextRandom(&rng_) >> 11) * 0x1.0p-53;
            if (f.triggers < limit && draw < f.config.probability) {
                ++f.triggers;
                Trace(TraceEvent::Kind::FaultFired, static_cast<std::uint32_t>(f.config.kind));
                if (IsAction(f.config.kind)) {
                    FireAction(f.config);
                } else if (f.config.kind == FaultConfig::Kind::NoFreeFrame) {
                    std::lock_guard queue(queue_mutex_);
                    ++no_free_frames_;
                } else {
                    ++f.armed;
                }
            }
        } else if (f.config.after_messages != 0 && messages_taken_ == f.config.after_messages + 1) {
            ArmFault(i);  // applies from the message after the n-th
        }
    }
}

void Adapter::FireAction(const FaultConfig &fault)
{
    auto named = [&](const std::string &name) -> Device * {
        for (auto &d : devices_)
            if (d->config.name == name)
                return d.get();
        return nullptr;
    };
    switch (fault.kind) {
    case FaultConfig::Kind::Blink:
        stopped_ = true;
        stop_persistent_ = fault.persistent;
        blink_code_ = fault.code;
        AbandonSlots();
        SetState(i2o::kStateFaulted);
        ShowBlinkInConfig();
        Trace(TraceEvent::Kind::BlinkStop, fault.code);
        break;
    case FaultConfig::Kind::SpuriousStatus: {
        std::lock_guard queue(queue_mutex_);
        spurious_status_ += fault.count ? fault.count : 1;
        UpdateInterrupt();
        break;
    }
    case FaultConfig::Kind::MediumError:
        if (Device *d = named(fault.device))
            d->disk.Image().AddMediumError(fault.lba);
        break;
    case FaultConfig::Kind::DeviceAppear:
        if (Device *d = named(fault.device); d && d->presence == Device::Presence::Absent)
            d->presence = Device::Presence::Added;
        break;
    case FaultConfig::Kind::DeviceVanish:
        if (Device *d = named(fault.device); d && d->presence != Device::Presence::Absent) {
            bool visible = d->presence == Device::Presence::Visible;
            d->presence = Device::Presence::Absent;
            if (visible)
                LctChanged();
        }
        break;
    case FaultConfig::Kind::PowerLoss:
        for (auto &d : devices_)
            d->disk.Image().PowerLoss();
        stopped_ = false;
        stop_persistent_ = false;
        ResetIop(true);
        break;
    default: break;
    }
}

}  // namespace adapter
