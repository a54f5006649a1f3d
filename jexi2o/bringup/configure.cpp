// Bringing a reset IOP to operational: outbound queue initialisation with
// the reply frames lent, the I2O system table, system enable, and the port
// configuration. Also owns the layout and the updates of the shared system
// table GlobalI2oSystemTable.
//
// Called during start-up (one adapter at a time) and from recovery with one
// adapter serialised; two adapters may be re-initialised at once, so the
// updates of the shared table are made under GlobalSystemTableLock.
#include <cassert>

#include "jexi2o/bringup/bringup.h"

namespace {

// A spin lock around the short updates of GlobalI2oSystemTable (an entry and
// the count). Never held across a wait for the adapter.
void LockSystemTable()
{
    while (__atomic_exchange_n(&GlobalSystemTableLock, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(&GlobalSystemTableLock, __ATOMIC_RELAXED) != 0) {
        }
    }
}

void UnlockSystemTable()
{
    __atomic_store_n(&GlobalSystemTableLock, 0, __ATOMIC_RELEASE);
}

// Writes this adapter's entry of the system table from IopStatus.
void FillSystemTableEntry(HBA_EXTENSION *Adapter, UCHAR *Table)
{
    assert(Adapter->AdapterNumber < JEX_MAX_ADAPTERS);
    UCHAR *entry = Table + JEX_SYSTAB_HEADER_BYTES + JEX_SYSTAB_ENTRY_BYTES * Adapter->AdapterNumber;
    const UCHAR *status = Adapter->IopStatus;
    JexI2oZeroBuffer(entry, JEX_SYSTAB_ENTRY_BYTES);
    JexI2oPutUshort(entry + 0, JexI2oGetUshort(status + STATUS_ORGANIZATION_ID));
    JexI2oPutUlong(entry + 4, JexI2oGetUlong(status + STATUS_IOP_ID) & 0xFFF);
    JexI2oPutUlong(entry + 8, JexI2oGetUlong(status + STATUS_STATE_WORD) & 0xFFFFF000);
    JexI2oPutUshort(entry + 12, JexI2oGetUshort(status + STATUS_INBOUND_FRAME_SIZE));
    JexI2oPutUlong(entry + 24, Adapter->PhysicalBase + JEX_REG_INBOUND_QUEUE);
    JexI2oPutUlong(entry + 28, 0);
}

}  // namespace

// The SCSI execute message carries 48 bytes before its scatter/gather list,
// so a frame of FrameWords words holds (FrameWords * 4 - 48) / 8 elements,
// at most 64 and at least 1.
ULONG JexI2oMaxSgElements(ULONG FrameWords)
{
    if (FrameWords >= (48 + 8 * JEX_MAX_SG_ELEMENTS) / 4) {
        return JEX_MAX_SG_ELEMENTS;
    }
    if (FrameWords * 4 < 48 + 8) {
        return 1;  // a frame too small for the execute message; the port driver still gets one element
    }
    return (FrameWords * 4 - 48) / 8;
}

// ExecSysTabSet, polled with a 3-second limit. Null buffers give address 0.
ULONG JexI2oSetSysTab(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, UCHAR *Table, ULONG TableLength,
                      UCHAR *PrivateMemory, ULONG PrivateMemoryLength, UCHAR *PrivateIo, ULONG PrivateIoLength)
{
    UCHAR *m = Context->Message;
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0x00, 12));
    JexI2oPutWord(m, 1, 0xA3001000);
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    JexI2oPutWord(m, 6, SG_SIMPLE | (TableLength & SG_COUNT_MASK));
    JexI2oPutWord(m, 7, Table != nullptr ? JexI2oUncachedPhysical(Adapter, Table) : 0);
    JexI2oPutWord(m, 8, SG_SIMPLE | (PrivateMemoryLength & SG_COUNT_MASK));
    JexI2oPutWord(m, 9, PrivateMemory != nullptr ? JexI2oUncachedPhysical(Adapter, PrivateMemory) : 0);
    JexI2oPutWord(m, 10, 0xD0000000 | (PrivateIoLength & SG_COUNT_MASK));
    JexI2oPutWord(m, 11, PrivateIo != nullptr ? JexI2oUncachedPhysical(Adapter, PrivateIo) : 0);
    return JexI2oSendPolledCommand(Adapter, Context, 3);
}

// ExecSysEnable, polled with a 30-second limit; initiator 0xFFF when Flag is
// non-zero.
ULONG JexI2oEnableSys(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Flag)
{
    UCHAR *m = Context->Message;
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0x01, 4));
    JexI2oPutWord(m, 1, JexI2oHeaderWord1(I2O_EXEC_SYS_ENABLE, Flag != 0 ? 0xFFF : 1, 0));
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    return JexI2oSendPolledCommand(Adapter, Context, 30);
}

// 0 = configured (HBA_ONLINE set, ports numbered); 1 = failure, logged with
// its unique value. An adapter is counted once in NumberEntries: a
// re-configuration of an adapter already online rewrites its entry but does
// not raise the count again. A failure leaves the count as it was; the entry
// stays written.
ULONG JexI2oConfigureAdapter(HBA_EXTENSION *Adapter, UCHAR *SystemTable, ULONG Flag)
{
    UNCACHED_AREA *area = Adapter->Uncached;
    REQUEST_CONTEXT *context = &area->InternalContext;
    Adapter->MessageUnitBase = Adapter->MappedBase;
    Adapter->InboundQueue = reinterpret_cast<PULONG>(Adapter->MessageUnitBase + JEX_REG_INBOUND_QUEUE);
    Adapter->OutboundQueue = reinterpret_cast<PULONG>(Adapter->MessageUnitBase + JEX_REG_OUTBOUND_QUEUE);
    Adapter->InterruptStatus = reinterpret_cast<PULONG>(Adapter->MessageUnitBase + JEX_REG_INTERRUPT_STATUS);
    Adapter->InterruptMask = reinterpret_cast<PULONG>(Adapter->MessageUnitBase + JEX_REG_INTERRUPT_MASK);

    ULONG frames = JexI2oGetUlong(Adapter->IopStatus + STATUS_MAX_OUTBOUND_FRAMES);
    if (frames > JEX_REPLY_FRAMES) {
        frames = JEX_REPLY_FRAMES;
    }
    if (JexI2oInitFromIopQueue(Adapter, Adapter->MessageUnitBase, area->ReplyFrames, frames) != 0) {
        JexI2oLogError(Adapter, JEX_ERR_OUTBOUND_INIT);
        return 1;
    }

    // The copy sent now carries the count from before this adapter.
    LockSystemTable();
    FillSystemTableEntry(Adapter, SystemTable);
    ScsiPortMoveMemory(area->Scratch, SystemTable, JEX_SYSTAB_BYTES);
    UnlockSystemTable();
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        JexI2oLogError(Adapter, JEX_ERR_NO_FRAME);
        return 1;
    }
    const bool counted = (Adapter->Flags & HBA_ONLINE) == 0;
    auto uncount = [&] {
        if (counted) {
            LockSystemTable();
            SystemTable[0] = static_cast<UCHAR>(SystemTable[0] - 1);
            UnlockSystemTable();
        }
    };
    if (counted) {
        LockSystemTable();
        SystemTable[0] = static_cast<UCHAR>(SystemTable[0] + 1);
        UnlockSystemTable();
    }
    if (JexI2oSetSysTab(Adapter, context, area->Scratch, JEX_SYSTAB_BYTES, nullptr, 0, nullptr, 0) != 0) {
        uncount();
        JexI2oLogError(Adapter, JEX_ERR_SYSTAB_REFUSED);
        return 1;
    }
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        uncount();
        JexI2oLogError(Adapter, JEX_ERR_NO_FRAME);
        return 1;
    }
    if (JexI2oEnableSys(Adapter, context, Flag) != 0) {
        uncount();
        JexI2oLogError(Adapter, JEX_ERR_SYS_ENABLE_REFUSED);
        return 1;
    }

    Adapter->Flags |= HBA_ONLINE;
    Adapter->HighestTarget = 15;
    Adapter->HighestBus = 0;
    Adapter->MaxSgElements = JexI2oMaxSgElements(JexI2oGetUshort(Adapter->IopStatus + STATUS_INBOUND_FRAME_SIZE));
    Adapter->ActiveCount = 0;
    const ULONG ports = JexI2oConfigurePortDevices(Adapter, context, Adapter->AdapterNumber);
    if (ports != 0) {
        Adapter->HighestBus = ports - 1;
    }
    return 0;
}
