// The adapter's NVRAM settings (MODE SENSE(10) page 0x2E) and hardware page
// (LOG SENSE page 0x33), read from the IOP's own target with the private
// SCSI execute message, and the Flags bits they set. Called with
// InternalContext owned by the caller (start-up or recovery).
#include "jexi2o/bringup/bringup.h"

namespace {

constexpr ULONG kPageBytes = 512;
constexpr ULONG kNvramOptionsByte = 0x3D;  // from the start of the MODE SENSE(10) data
constexpr ULONG kNvramOtherByte = 0x3A;

// Builds the 14-word SCSI execute message to the IOP (TID 0) for a 10-byte
// CDB reading Length bytes into Buffer (uncached area), and sends it.
ULONG SendIopCommand(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, const UCHAR *Cdb, PVOID Buffer,
                     ULONG Length, ULONG Polled)
{
    UCHAR *m = Context->Message;
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0xC1, 14));
    JexI2oPutWord(m, 1, 0xFF001000);
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    JexI2oPutWord(m, 4, 0x001B0081);
    JexI2oPutWord(m, 5, 0x00010000);
    JexI2oPutWord(m, 6, 10 | 0x60A0u << 16);
    JexI2oZeroBuffer(m + 28, 16);
    for (ULONG i = 0; i < 10; ++i) {
        m[28 + i] = Cdb[i];
    }
    JexI2oPutWord(m, 11, Length);
    JexI2oPutWord(m, 12, 0xD0000000 | (Length & SG_COUNT_MASK));
    JexI2oPutWord(m, 13, JexI2oUncachedPhysical(Adapter, Buffer));
    if (Polled != 0) {
        return JexI2oSendPolledCommand(Adapter, Context, 3);
    }
    JexI2oSendMessage(Adapter, Context);
    return 0;
}

}  // namespace

ULONG JexI2oNVRAM(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length, ULONG Polled)
{
    const UCHAR cdb[10] = {0x5A, 0x08, 0x2E, 0, 0, 0, 0, static_cast<UCHAR>(Length >> 8),
                           static_cast<UCHAR>(Length & 0xFF), 0};
    return SendIopCommand(Adapter, Context, cdb, Buffer, Length, Polled);
}

ULONG JexI2oHardwarePage(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length,
                         ULONG Polled)
{
    const UCHAR cdb[10] = {0x4D, 0, 0x73, 0, 0, 0, 0, static_cast<UCHAR>(Length >> 8),
                           static_cast<UCHAR>(Length & 0xFF), 0};
    return SendIopCommand(Adapter, Context, cdb, Buffer, Length, Polled);
}

// The log parameter with `Code` in the log page of Length bytes, or null.
// Only parameters whose 4-byte header lies inside the page are met; the
// caller checks that the value bytes it reads lie inside too.
const UCHAR *JexI2oGetHwParameterPointer(const UCHAR *Page, ULONG Length, USHORT Code)
{
    ULONG at = 4;
    while (at + 4 <= Length) {
        const UCHAR *parameter = Page + at;
        if ((parameter[0] << 8 | parameter[1]) == Code) {
            return parameter;
        }
        at += 4 + parameter[3];
    }
    return nullptr;
}

void JexI2oGetNvramSettings(HBA_EXTENSION *Adapter)
{
    UCHAR *data = Adapter->Uncached->Scratch;
    REQUEST_CONTEXT *context = &Adapter->Uncached->InternalContext;
    JexI2oZeroBuffer(data, kPageBytes);
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        JexI2oLogError(Adapter, JEX_ERR_NO_FRAME);
        return;
    }
    if (JexI2oNVRAM(Adapter, context, data, kPageBytes, 1) != 0) {
        return;
    }
    if ((data[kNvramOptionsByte] & 0x08) != 0) {
        Adapter->Flags |= HBA_NO_FLUSH;
    }
    if ((data[kNvramOptionsByte] & 0x10) != 0) {
        Adapter->Flags |= HBA_NO_FUA;
    }
    if ((data[kNvramOtherByte] & 0x08) != 0) {
        Adapter->Flags |= HBA_NVRAM_OPTION;
    }
}

void JexI2oGetHardwareParameters(HBA_EXTENSION *Adapter)
{
    UCHAR *page = Adapter->Uncached->Scratch;
    REQUEST_CONTEXT *context = &Adapter->Uncached->InternalContext;
    Adapter->Flags |= HBA_CACHES_DATA;
    JexI2oZeroBuffer(page, kPageBytes);
    if (JexI2oAllocMsg(Adapter, context) != 0) {
        JexI2oLogError(Adapter, JEX_ERR_NO_FRAME);
        return;
    }
    if (JexI2oHardwarePage(Adapter, context, page, kPageBytes, 1) != 0) {
        return;
    }
    const UCHAR *cache = JexI2oGetHwParameterPointer(page, kPageBytes, 4);
    if (cache != nullptr && cache + 8 <= page + kPageBytes && cache[3] >= 4 &&
        (cache[4] | cache[5] | cache[6] | cache[7]) == 0) {
        Adapter->Flags &= ~HBA_CACHES_DATA;
    }
    const UCHAR *options = JexI2oGetHwParameterPointer(page, kPageBytes, 6);
    if (options != nullptr && options + 6 <= page + kPageBytes && options[3] >= 2 && (options[5] & 0x10) != 0) {
        Adapter->Flags |= HBA_QUIESCE_ALLOWED;
    }
}
