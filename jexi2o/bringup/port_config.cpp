// Numbering the adapter's SCSI buses at configuration: every bus adapter
// port of the LCT becomes one bus, numbered by the HRT's port index when the
// HRT is usable and in LCT order otherwise; each port's bus type and own
// SCSI id are read from its parameter groups, and the IOP's blink-code bytes
// are located.
//
// Runs with InternalContext owned by the caller (start-up or recovery). The
// tables come from the adapter and are checked against the buffer they were
// read into before any field is used.
#include "jexi2o/bringup/bringup.h"

namespace {

constexpr ULONG kHrtHeaderBytes = 8;
constexpr ULONG kHrtEntryBytes = 16;
constexpr ULONG kOperationListBytes = 10;
constexpr ULONG kResultBytes = 64;
// The result: ResultCount (u16), reserved (u16), then the block: BlockSize
// (u16), BlockStatus (u8), ErrorInfoSize (u8) and the field values.
constexpr ULONG kResultCount = 0;
constexpr ULONG kBlockSize = 4;
constexpr ULONG kBlockStatus = 6;
constexpr ULONG kBlockHeaderBytes = 4;

struct PortMap {
    ULONG Tid[JEX_MAX_BUSES];
    bool Usable;
};

UCHAR *OperationList(HBA_EXTENSION *Adapter)
{
    return Adapter->Uncached->Scratch + Adapter->ScratchSize - JEX_PARAM_AREA_BYTES;
}

// Reads all fields of `group` from `tid` into the result that overlaps the
// operation list's last word. True when the read succeeded and returned
// something, the result block's BlockStatus is 0 and the block holds at
// least `field_bytes` bytes of field values; the result is then at
// OperationList + 8, the field values from its byte 8. The result area is
// not cleared between reads: a block the IOP marks as failed (unknown group
// or field) or one shorter than the fields used holds no values of this
// read, only leftovers of the one before, so it counts as a failed read. A
// missing frame gives false and is logged when `log_no_frame`.
bool ReadGroup(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Tid, USHORT Group, ULONG field_bytes,
               bool log_no_frame)
{
    UCHAR *list = OperationList(Adapter);
    JexI2oPutUshort(list + 0, 1);       // OperationCount
    JexI2oPutUshort(list + 2, 0);
    JexI2oPutUshort(list + 4, 1);       // get fields
    JexI2oPutUshort(list + 6, Group);
    JexI2oPutUshort(list + 8, 0xFFFF);  // all fields
    if (JexI2oAllocMsg(Adapter, Context) != 0) {
        if (log_no_frame) {
            JexI2oLogError(Adapter, JEX_ERR_NO_FRAME);
        }
        return false;
    }
    if (JexI2oParamsGet(Adapter, Context, Tid, list, kOperationListBytes, list + 8, kResultBytes, 1) != 0) {
        return false;
    }
    const UCHAR *result = list + 8;
    // BlockSize counts 32-bit words, the block's own 4-byte header included.
    const ULONG block_bytes = JexI2oGetUshort(result + kBlockSize) * 4;
    return JexI2oGetUshort(result + kResultCount) != 0 && result[kBlockStatus] == 0 &&
           block_bytes >= kBlockHeaderBytes + field_bytes;
}

// The HRT in Scratch as a map of port index to bus adapter TID; unusable
// when any entry names a port index of 8 or more or TID 0.
void ReadHrt(HBA_EXTENSION *Adapter, PortMap *map)
{
    const UCHAR *hrt = Adapter->Uncached->Scratch;
    const ULONG entries = JexI2oGetUshort(hrt);
    if (entries == 0) {
        return;
    }
    map->Usable = true;
    for (ULONG i = 0; i < entries; ++i) {
        const ULONG at = kHrtHeaderBytes + kHrtEntryBytes * i;
        if (at + 4 > Adapter->ScratchSize) {
            break;
        }
        const ULONG word = JexI2oGetUlong(hrt + at);
        const ULONG port = word >> 16;
        const ULONG tid = word & 0xFFFF;
        if (port >= JEX_MAX_BUSES || tid == 0) {
            map->Usable = false;
            return;
        }
        map->Tid[port] = tid;
    }
}

// Sets the blink bytes from group 0x8000 of the IOP: the offset of the
// adapter's status area in its window. An offset whose blink bytes lie
// outside the mapped window is ignored.
void LocateBlinkBytes(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context)
{
    if (!ReadGroup(Adapter, Context, 0, 0x8000, 4, false)) {
        return;
    }
    const ULONG offset = JexI2oGetUlong(OperationList(Adapter) + 8 + 8);
    if (Adapter->WindowLength < 10 || offset > Adapter->WindowLength - 10) {
        return;
    }
    Adapter->BlinkCode = Adapter->MessageUnitBase + offset + 8;
    Adapter->BlinkSignature = Adapter->MessageUnitBase + offset + 9;
}

// Fills the port record for the LCT port `tid`.
void ConfigurePort(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG AdapterNumber, const PortMap &map,
                   ULONG tid, ULONG found)
{
    ULONG bus = found;
    if (map.Usable) {
        for (ULONG i = 0; i < JEX_MAX_BUSES; ++i) {
            if (map.Tid[i] == tid) {
                bus = i;
                break;
            }
        }
    }
    DEVICE_RECORD *port = &Adapter->Ports[bus];
    port->Bus = bus;
    port->AdapterNumber = AdapterNumber;
    port->Tid = tid;
    port->Lun = 0;
    port->DeviceFlags |= PORT_PRESENT;
    const UCHAR *result = OperationList(Adapter) + 8;
    if (ReadGroup(Adapter, Context, tid, 0x0000, 1, false) && result[8] == 0x10) {
        port->DeviceFlags |= PORT_WIDE;
        Adapter->HighestTarget = 31;
    }
    // An id that is no target of the bus (32 or more) is kept as a failed
    // read keeps it: the port driver is told its low byte, and the device
    // addresses would skip another one.
    if (ReadGroup(Adapter, Context, tid, 0x0200, 8, true) && JexI2oGetUlong(result + 12) < JEX_MAX_TARGETS) {
        port->Target = JexI2oGetUlong(result + 12);
    }
}

// Whether the HRT numbers the LCT's ports 0 to count - 1, each its own. The
// buses used run from 0 to HighestBus (the count less one), so a port the
// HRT puts past them (channel 0 empty, say) would never be scanned, and one
// it does not list would take the bus of another.
bool NumbersEveryPort(const PortMap &map, const ULONG *tids, ULONG count)
{
    bool taken[JEX_MAX_BUSES] = {};
    for (ULONG k = 0; k < count; ++k) {
        ULONG bus = JEX_MAX_BUSES;
        for (ULONG i = 0; i < JEX_MAX_BUSES; ++i) {
            if (map.Tid[i] == tids[k]) {
                bus = i;
                break;
            }
        }
        if (bus >= count || taken[bus]) {
            return false;
        }
        taken[bus] = true;
    }
    return true;
}

}  // namespace

// The number of ports found (0-8). Ports are taken from the LCT read into
// the first ScratchSize - 1024 bytes of Scratch; the parameter reads use the
// last 1024 bytes.
ULONG JexI2oConfigurePortDevices(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG AdapterNumber)
{
    UCHAR *scratch = Adapter->Uncached->Scratch;
    const ULONG lct_length = Adapter->ScratchSize - JEX_PARAM_AREA_BYTES;
    Adapter->Ports[0].AdapterNumber = AdapterNumber;
    for (ULONG b = 0; b < JEX_MAX_BUSES; ++b) {
        Adapter->Ports[b].Target = 7;
    }
    PortMap map;
    JexI2oZeroBuffer(map.Tid, sizeof(map.Tid));
    map.Usable = false;
    ULONG found = 0;

    // The first LCT read only wakes the table; its answer is not used.
    if (JexI2oAllocMsg(Adapter, Context) == 0) {
        JexI2oLCTNotify(Adapter, Context, scratch, lct_length, nullptr, 1);
    }
    if (JexI2oAllocMsg(Adapter, Context) == 0 &&
        JexI2oHrtGet(Adapter, Context, scratch, Adapter->ScratchSize, nullptr, 1) == 0) {
        ReadHrt(Adapter, &map);
    }
    if (JexI2oAllocMsg(Adapter, Context) != 0) {
        JexI2oLogError(Adapter, JEX_ERR_NO_FRAME);
        return 0;
    }
    if (JexI2oLCTNotify(Adapter, Context, scratch, lct_length, nullptr, 1) != 0) {
        return 0;
    }
    const ULONG entries = JexI2oLctEntryCount(scratch, lct_length);

    LocateBlinkBytes(Adapter, Context);

    ULONG tids[JEX_MAX_BUSES];
    ULONG at = LCT_HEADER_BYTES;
    for (ULONG i = 0; i < entries && found < JEX_MAX_BUSES; ++i) {
        if (at + LCT_ENTRY_BYTES > lct_length) {
            break;
        }
        const ULONG word0 = JexI2oGetUlong(scratch + at);
        const ULONG device_class = JexI2oGetUlong(scratch + at + 12) & 0xFFF;
        if (device_class == LCT_CLASS_BUS_ADAPTER_PORT) {
            tids[found++] = (word0 >> 16) & 0xFFF;
        }
        at += (word0 & 0xFFFF) * 4;
    }
    if (map.Usable && !NumbersEveryPort(map, tids, found)) {
        map.Usable = false;  // numbered in LCT order, as without an HRT
    }
    for (ULONG k = 0; k < found; ++k) {
        ConfigurePort(Adapter, Context, AdapterNumber, map, tids[k], k);
    }
    return found;
}
