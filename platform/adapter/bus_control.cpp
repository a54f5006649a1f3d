// Messages to bus adapter ports and the recovery messages to devices: bus
// scan, bus reset, device reset and SCB abort.
#include "platform/adapter/adapter.h"
#include "platform/adapter/adapter_internal.h"

namespace adapter {

void Adapter::HbaBusScan(std::uint32_t index, int port)
{
    bool changed = false;
    for (auto &d : devices_) {
        if (d->port == static_cast<std::uint32_t>(port) && d->presence == Device::Presence::Added) {
            d->presence = Device::Presence::Visible;
            d->change_indicator = lct_indicator_ + 1;
            changed = true;
        }
    }
    if (changed)
        LctChanged();
    BeginReply(*slots_[index], 5, i2o::kReqSuccess, 0);
    QueueReply(index);
}

void Adapter::TerminateRequests(int port, Device *device, std::uint8_t hba_status)
{
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        Slot &s = *slots_[i];
        if (!s.busy || !s.executing || !s.device)
            continue;
        if (device ? s.device != device : s.device->port != static_cast<std::uint32_t>(port))
            continue;
        s.terminated = hba_status;
        if (!s.io_running)
            FinishBlockIo(i, nullptr);  // its disk step has not started: answer now
    }
}

void Adapter::HbaBusReset(std::uint32_t index, int port)
{
    TerminateRequests(port, nullptr, i2o::kHbaScsiBusReset);
    BeginReply(*slots_[index], 5, i2o::kReqSuccess, 0);
    QueueReply(index);
}

void Adapter::ScsiDeviceReset(std::uint32_t index, Device *device)
{
    TerminateRequests(-1, device, i2o::kHbaRequestTerminated);
    BeginReply(*slots_[index], 5, i2o::kReqSuccess, 0);
    QueueReply(index);
}

void Adapter::ScsiScbAbort(std::uint32_t index, Device *device)
{
    Slot &abort = *slots_[index];
    std::uint32_t context = abort.words >= 5 ? MessageWord(abort.message, 4) : 0;
    bool found = false;
    for (std::uint32_t i = 0; i < slots_.size() && !found; ++i) {
        Slot &s = *slots_[i];
        if (i == index || !s.busy || !s.executing || s.device != device ||
            s.transaction_context != context || s.terminated)
            continue;
        found = true;
        s.terminated = i2o::kHbaRequestAborted;
        if (!s.io_running)
            FinishBlockIo(i, nullptr);
    }
    if (found)
        BeginReply(abort, 5, i2o::kReqSuccess, 0);
    else
        BeginReply(abort, 5, i2o::kReqErrorNoData,
                   static_cast<std::uint16_t>(i2o::kHbaUnableToAbort << 8));
    QueueReply(index);
}

}  // namespace adapter
