// The device table: the map from the operating system's bus and target to
// the I2O devices the adapter's LCT offers (unclaimed block storage devices
// and SCSI peripherals), built when the adapter is brought up and kept in
// line with later LCTs. A device keeps its address for the life of the
// driver; one that leaves the LCT is marked removed and gets the same
// address when it comes back.
//
// Called with the adapter serialised. The LCT comes from the adapter: every
// entry is checked to lie inside the buffer it was read into.
#include <cassert>

#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {

// A walk over the first `count` LCT entries that lie whole inside `limit`
// bytes.
struct LctWalk {
    const UCHAR *lct;
    ULONG limit;
    ULONG count;
    ULONG index;
    ULONG at;

    bool Valid() const { return index < count && at + LCT_ENTRY_BYTES <= limit; }
    void Next()
    {
        at += (JexI2oGetUlong(lct + at) & 0xFFFF) * 4;
        index += 1;
    }
    ULONG LocalTid() const { return (JexI2oGetUlong(lct + at) >> 16) & 0xFFF; }
    ULONG Class() const { return JexI2oGetUlong(lct + at + 12) & 0xFFF; }
    ULONG UserTid() const { return JexI2oGetUlong(lct + at + 20) & 0xFFF; }
};

LctWalk StartWalk(HBA_EXTENSION *Adapter, const UCHAR *Lct)
{
    return LctWalk{Lct, Adapter->ScratchSize, JexI2oLctEntryCount(Lct, Adapter->ScratchSize), 0, LCT_HEADER_BYTES};
}

// True when the LCT offers `tid` unclaimed.
bool OfferedUnclaimed(HBA_EXTENSION *Adapter, const UCHAR *Lct, ULONG tid)
{
    for (LctWalk walk = StartWalk(Adapter, Lct); walk.Valid(); walk.Next()) {
        if (walk.LocalTid() == tid) {
            return walk.UserTid() == LCT_TID_UNCLAIMED;
        }
    }
    return false;
}

}  // namespace

DEVICE_RECORD *JexI2oGetDevFromTable(HBA_EXTENSION *Adapter, ULONG Bus, ULONG Target, ULONG Lun)
{
    if (Bus >= JEX_MAX_BUSES || Target >= JEX_MAX_TARGETS || Lun != 0) {
        return nullptr;
    }
    DEVICE_RECORD *device = Adapter->DeviceTable[Bus][Target];
    if (device == nullptr || (device->DeviceFlags & DEV_REMOVED) != 0) {
        return nullptr;
    }
    return device;
}

// Addresses are searched bus 0 to 7, target 0 to 31, skipping the adapter's
// own id on each bus; all eight buses are used whatever HighestBus says.
void JexI2oAddDevToTable(HBA_EXTENSION *Adapter, DEVICE_RECORD *Device)
{
    if ((Device->DeviceFlags & DEV_MAPPED) != 0) {
        Device->DeviceFlags &= ~DEV_REMOVED;
        return;
    }
    for (ULONG bus = 0; bus < JEX_MAX_BUSES; ++bus) {
        for (ULONG target = 0; target < JEX_MAX_TARGETS; ++target) {
            if (target == Adapter->Ports[bus].Target || Adapter->DeviceTable[bus][target] != nullptr) {
                continue;
            }
            Device->Bus = bus;
            Device->Target = target;
            Device->Lun = 0;
            Device->DeviceFlags |= DEV_MAPPED;
            Adapter->DeviceTable[bus][target] = Device;
            Adapter->LastAddedDevice = Device;
            return;
        }
    }
}

void JexI2oRemoveDevFromTable(HBA_EXTENSION *, DEVICE_RECORD *Device)
{
    Device->DeviceFlags |= DEV_REMOVED;
}

ULONG JexI2oParseLCT(HBA_EXTENSION *Adapter, const UCHAR *Lct)
{
    for (ULONG i = 0; i < JEX_MAX_DEVICES; ++i) {
        DEVICE_RECORD *device = &Adapter->Devices[i];
        if ((device->DeviceFlags & DEV_VALID) != 0 && !OfferedUnclaimed(Adapter, Lct, device->Tid)) {
            JexI2oRemoveDevFromTable(Adapter, device);
        }
    }
    // Every entry is walked, also once all records are taken: a known device
    // that comes back needs no new record and gets its address again. Only a
    // new TID needs a free record, and at JEX_MAX_DEVICES there is none.
    for (LctWalk walk = StartWalk(Adapter, Lct); walk.Valid(); walk.Next()) {
        const ULONG device_class = walk.Class();
        if ((device_class != LCT_CLASS_SCSI_PERIPHERAL && device_class != LCT_CLASS_BLOCK_STORAGE) ||
            walk.UserTid() != LCT_TID_UNCLAIMED) {
            continue;
        }
        const ULONG tid = walk.LocalTid();
        DEVICE_RECORD *known = nullptr;
        DEVICE_RECORD *free_record = nullptr;
        for (ULONG i = 0; i < JEX_MAX_DEVICES && known == nullptr; ++i) {
            DEVICE_RECORD *device = &Adapter->Devices[i];
            if ((device->DeviceFlags & DEV_VALID) == 0) {
                if (free_record == nullptr) {
                    free_record = device;
                }
            } else if (device->Tid == tid) {
                known = device;
            }
        }
        if (known != nullptr) {
            if (JexI2oGetDevFromTable(Adapter, known->Bus, known->Target, known->Lun) != known) {
                JexI2oAddDevToTable(Adapter, known);
            }
        } else if (free_record != nullptr) {
            assert(Adapter->DeviceCount < JEX_MAX_DEVICES);
            free_record->AdapterNumber = Adapter->AdapterNumber;
            free_record->Tid = tid;
            free_record->DeviceFlags =
                (device_class == LCT_CLASS_SCSI_PERIPHERAL ? DEV_SCSI_PERIPHERAL : DEV_BLOCK_STORAGE) | DEV_VALID;
            JexI2oAddDevToTable(Adapter, free_record);
            Adapter->DeviceCount += 1;
        }
    }
    return 0;
}

ULONG JexI2oBuildDeviceList(HBA_EXTENSION *Adapter)
{
    UNCACHED_AREA *area = Adapter->Uncached;
    REQUEST_CONTEXT *context = &area->InternalContext;
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        return 0;
    }
    context->PostRoutine = JexI2oDrvrRequestPost;
    if (JexI2oLCTNotify(Adapter, context, area->Scratch, Adapter->ScratchSize, nullptr, 1) == 0 &&
        JexI2oReplyStatus(context->Reply) == 0) {
        JexI2oParseLCT(Adapter, area->Scratch);
    }
    return 0;
}
