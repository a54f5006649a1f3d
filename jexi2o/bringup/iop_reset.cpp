// The first messages of IOP initialisation, sent before the reply frames
// exist: IOP reset, status read and outbound queue initialisation. Each is
// built in a local buffer, written into an inbound frame byte by byte and
// answered by the IOP writing a status word or block into Scratch by DMA.
//
// Called during start-up (one adapter at a time) or from recovery with the
// adapter serialised. Every wait is a bounded busy-wait.
#include "jexi2o/bringup/bringup.h"

namespace {

constexpr ULONG kResetFrameReads = 5000;
constexpr ULONG kStatusAttempts = 20000000;
// The attempts' stalls, beyond the poll limit of the one whose block is
// awaited, add up to this many microseconds at most: an IOP that keeps
// answering a state it stays in without a reset (failed, faulted) would
// otherwise hold the caller 5 ms an attempt, for days.
constexpr ULONGLONG kStatusStallBudget = 20000000;
constexpr ULONG kSettleStall = 5000;         // microseconds after posting
constexpr ULONG kStatusBytePolls = 5000000;  // 1 microsecond apart

PULONG InboundPort(PUCHAR Base)
{
    return reinterpret_cast<PULONG>(Base + JEX_REG_INBOUND_QUEUE);
}

// A byte the IOP writes by DMA into host memory.
UCHAR ReadDmaByte(const UCHAR *byte)
{
    return *static_cast<const volatile UCHAR *>(byte);
}

ULONG ReadDmaWord(const UCHAR *bytes)
{
    const volatile UCHAR *v = bytes;
    return static_cast<ULONG>(v[0]) | static_cast<ULONG>(v[1]) << 8 | static_cast<ULONG>(v[2]) << 16 |
           static_cast<ULONG>(v[3]) << 24;
}

void PostBytes(PUCHAR Base, ULONG Mfa, UCHAR *message, ULONG length)
{
    ScsiPortWriteRegisterBufferUchar(Base + Mfa, message, length);
}

bool AcceptedState(UCHAR state)
{
    return state == IOP_STATE_RESET || state == IOP_STATE_HOLD || state == IOP_STATE_READY ||
           state == IOP_STATE_OPERATIONAL;
}

}  // namespace

// 0 = reset accepted (status byte 0x01), 1 = no frame or no answer, 2 =
// refused. StatusWord is 4 bytes of the uncached area.
ULONG JexI2oIopReset(HBA_EXTENSION *Adapter, PUCHAR Base, UCHAR *StatusWord)
{
    ULONG mfa = JEX_EMPTY_QUEUE;
    for (ULONG read = 0; read < kResetFrameReads && mfa == JEX_EMPTY_QUEUE; ++read) {
        mfa = ScsiPortReadRegisterUlong(InboundPort(Base));
    }
    if (mfa == JEX_EMPTY_QUEUE || !JexI2oFrameInWindow(Adapter, mfa)) {
        return 1;
    }
    UCHAR message[32];
    JexI2oZeroBuffer(message, sizeof(message));
    JexI2oPutWord(message, 0, 0x00080001);
    JexI2oPutWord(message, 1, 0xBD001000);
    const ULONG phys = JexI2oUncachedPhysical(Adapter, StatusWord);
    if (phys == 0) {
        return 1;
    }
    JexI2oPutWord(message, 6, phys);
    JexI2oZeroBuffer(StatusWord, 4);
    PostBytes(Base, mfa, message, sizeof(message));
    StatusWord[0] = 0;
    ScsiPortWriteRegisterUlong(InboundPort(Base), mfa);

    ScsiPortStallExecution(kSettleStall);
    UCHAR status = ReadDmaByte(StatusWord);
    for (ULONG poll = 0; status == 0 && poll < kStatusBytePolls; ++poll) {
        ScsiPortStallExecution(1);
        status = ReadDmaByte(StatusWord);
    }
    if (status == 0) {
        return 1;
    }
    if (status == 0x01) {
        Adapter->Flags |= HBA_RESET_ACCEPTED;
        return 0;
    }
    return 2;
}

// 0 = an 88-byte status block arrived in Block with IopState reset, hold,
// ready or operational; 1 = otherwise. A block that never arrives within
// PollLimit microsecond polls ends the wait at once; a block with another
// state is asked for again, while the attempts' stalls stay within
// PollLimit plus 20 seconds.
ULONG JexI2oGetStatus(HBA_EXTENSION *Adapter, PUCHAR Base, UCHAR *StatusBlock, ULONG PollLimit)
{
    const ULONGLONG budget = kStatusStallBudget + PollLimit;
    ULONGLONG stalled = 0;
    for (ULONG attempt = 0; attempt < kStatusAttempts && stalled < budget; ++attempt) {
        const ULONG mfa = ScsiPortReadRegisterUlong(InboundPort(Base));
        if (mfa == JEX_EMPTY_QUEUE || !JexI2oFrameInWindow(Adapter, mfa)) {
            ScsiPortStallExecution(1);
            stalled += 1;
            continue;
        }
        UCHAR message[36];
        JexI2oZeroBuffer(message, sizeof(message));
        JexI2oPutWord(message, 0, 0x00090001);
        JexI2oPutWord(message, 1, 0xA0001000);
        const ULONG phys = JexI2oUncachedPhysical(Adapter, StatusBlock);
        if (phys == 0) {
            continue;  // the frame stays taken: nothing to send it with
        }
        JexI2oPutWord(message, 6, phys);
        JexI2oPutWord(message, 8, JEX_STATUS_BLOCK_BYTES);
        JexI2oZeroBuffer(StatusBlock, JEX_STATUS_BLOCK_BYTES);
        PostBytes(Base, mfa, message, sizeof(message));
        ScsiPortWriteRegisterUlong(InboundPort(Base), mfa);

        ScsiPortStallExecution(kSettleStall);
        ULONG poll = 0;
        while (ReadDmaByte(StatusBlock + STATUS_SYNC_BYTE) == 0) {
            if (poll == PollLimit) {
                return 1;
            }
            ScsiPortStallExecution(1);
            ++poll;
        }
        const UCHAR state = ReadDmaByte(StatusBlock + STATUS_STATE_WORD + 2);
        if (AcceptedState(state)) {
            return 0;
        }
        ScsiPortStallExecution(1);
        stalled += kSettleStall + poll + 1;
    }
    return 1;
}

// 0 = outbound queue initialised and up to Count reply frames lent; 2 = not
// completed; 3 = no free inbound frame. The status word is the first 4 bytes
// of Scratch.
ULONG JexI2oInitFromIopQueue(HBA_EXTENSION *Adapter, PUCHAR Base, UCHAR (*Frames)[JEX_REPLY_BYTES], ULONG Count)
{
    const ULONG mfa = ScsiPortReadRegisterUlong(InboundPort(Base));
    if (mfa == JEX_EMPTY_QUEUE || !JexI2oFrameInWindow(Adapter, mfa)) {
        return 3;
    }
    UCHAR *status = Adapter->Uncached->Scratch;
    UCHAR message[32];
    JexI2oPutWord(message, 0, 0x00080061);
    JexI2oPutWord(message, 1, 0xA1001000);
    JexI2oPutWord(message, 2, 0);
    JexI2oPutWord(message, 3, 0);
    JexI2oPutWord(message, 4, 4096);
    JexI2oPutWord(message, 5, 0x00040000);
    JexI2oPutWord(message, 6, 0xD0000004);
    JexI2oPutWord(message, 7, JexI2oUncachedPhysical(Adapter, status));
    JexI2oPutUlong(status, 0);
    PostBytes(Base, mfa, message, sizeof(message));
    ScsiPortWriteRegisterUlong(InboundPort(Base), mfa);
    ScsiPortStallExecution(kSettleStall);

    ULONG word = ReadDmaWord(status);
    for (ULONG poll = 0; (word == 0 || word == 0x01) && poll < kStatusBytePolls; ++poll) {
        ScsiPortStallExecution(1);
        word = ReadDmaWord(status);
    }
    if (word != 0x04) {
        return 2;
    }

    // Lend the frames that lie physically one after the other, each whole in
    // one physical run: the IOP writes a reply of up to 68 bytes from a
    // frame's first byte, and the page after it need not follow in memory.
    ULONG previous = 0;
    for (ULONG i = 0; i < Count; ++i) {
        ULONG run = 0;
        const ULONG phys = ScsiPortGetPhysicalAddress(Adapter, nullptr, Frames[i], &run).u.LowPart;
        if (run < JEX_REPLY_BYTES) {
            break;
        }
        if (i == 0) {
            Adapter->ReplyAreaVirtual = Frames[0];
            Adapter->ReplyAreaPhysical = phys;
        } else if (phys != previous + JEX_REPLY_BYTES) {
            break;
        }
        ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(Base + JEX_REG_OUTBOUND_QUEUE), phys);
        previous = phys;
    }
    return 0;
}

// 0 when the IOP reports operational; otherwise its IopState, or 1 when no
// status could be read. IopStatus is updated on every successful read.
ULONG JexI2oCheckAdapterOperational(HBA_EXTENSION *Adapter)
{
    UCHAR *block = Adapter->Uncached->Scratch;
    if (JexI2oGetStatus(Adapter, Adapter->MappedBase, block, 1000000) != 0) {
        return 1;
    }
    ScsiPortMoveMemory(Adapter->IopStatus, block, JEX_STATUS_BLOCK_BYTES);
    const UCHAR state = Adapter->IopStatus[STATUS_STATE_WORD + 2];
    return state == IOP_STATE_OPERATIONAL ? 0 : state;
}

// 0 = IOP reset and status read succeeded; 1 = failure. Holds InternalBusy
// for its whole run so the bus-reset and device-scan paths leave
// InternalContext alone.
ULONG JexI2oInitalizeAdapter(HBA_EXTENSION *Adapter)
{
    UNCACHED_AREA *area = Adapter->Uncached;
    area->InternalBusy = 1;
    Adapter->BlinkSignature = nullptr;
    Adapter->BlinkCode = nullptr;
    ULONG result = 1;
    if (JexI2oIopReset(Adapter, Adapter->MappedBase, area->Scratch) == 0) {
        for (ULONG b = 0; b < JEX_MAX_BUSES; ++b) {
            Adapter->Ports[b].DeviceFlags |= PORT_RESCAN_DISARMED;
        }
        if (JexI2oGetStatus(Adapter, Adapter->MappedBase, area->Scratch, 40000000) == 0) {
            ScsiPortMoveMemory(Adapter->IopStatus, area->Scratch, JEX_STATUS_BLOCK_BYTES);
            Adapter->Flags |= HBA_IOP_STATUS_READ;
            result = 0;
        }
    }
    area->InternalBusy = 0;
    return result;
}
