// The configuration reads of the executive and the ports: ExecLctNotify,
// ExecHrtGet and UtilParamsGet, each on a context taken with JexI2oAllocMsg
// (so words 4 and 5 of its message start at 0). Called with the adapter
// serialised.
#include "jexi2o/bringup/bringup.h"

namespace {

// The IOP answers an LCT request with change indicator 0 at once. The wait
// for it is bounded all the same, as long as the longest other polled
// exchange (system enable), so that an IOP that never answers cannot hold
// driver start or an adapter reset forever; giving up is logged (0x707) and
// leaves the callers with no LCT, as a refused read does.
constexpr ULONG kLctTimeoutSeconds = 30;

// Posts the message, or waits for its reply when Polled.
ULONG Send(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Polled, ULONG TimeoutSeconds)
{
    if (Polled != 0) {
        return JexI2oSendPolledCommand(Adapter, Context, TimeoutSeconds);
    }
    JexI2oSendMessage(Adapter, Context);
    return 0;
}

// Builds the list of Buffer from word `first` of the message and returns
// its element count, 0 when no list can describe the buffer. A list that
// would make the message longer than the IOP's inbound frame is cut to the
// elements that fit, its new last element
// flagged, and the part of the buffer it no longer covers cleared, so the
// message stays inside its frame and no stale bytes pass for table data.
ULONG BuildFittingList(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG first, PVOID Buffer, ULONG Length,
                       PSCSI_REQUEST_BLOCK Srb)
{
    UCHAR *list = Context->Message + 4 * first;
    ULONG elements = JexI2oBuildSGList(Adapter, Srb, Buffer, Length, list);
    const ULONG frame_words = JexI2oGetUshort(Adapter->IopStatus + STATUS_INBOUND_FRAME_SIZE);
    const ULONG room = frame_words > first + 2 ? (frame_words - first) / 2 : 1;
    if (elements <= room) {
        return elements;
    }
    ULONG covered = 0;
    for (ULONG i = 0; i < room; ++i) {
        covered += JexI2oGetWord(list, 2 * i) & SG_COUNT_MASK;
    }
    const ULONG last = JexI2oGetWord(list, 2 * (room - 1));
    JexI2oPutWord(list, 2 * (room - 1), last | SG_LAST | SG_END_OF_BUFFER);
    JexI2oZeroBuffer(static_cast<UCHAR *>(Buffer) + covered, Length - covered);
    return room;
}

}  // namespace

// ExecLctNotify for every class with change indicator 0, so the IOP answers
// at once with its whole LCT. Polled: waits up to kLctTimeoutSeconds.
ULONG JexI2oLCTNotify(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length,
                      PSCSI_REQUEST_BLOCK Srb, ULONG Polled)
{
    UCHAR *m = Context->Message;
    const ULONG elements = BuildFittingList(Adapter, Context, 6, Buffer, Length, Srb);
    if (elements == 0) {
        JexI2oReturnFrame(Adapter, Context);  // no list describes the buffer: nothing is sent
        return 1;
    }
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0x61, 6 + 2 * elements));
    JexI2oPutWord(m, 1, 0xA2001000);
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    JexI2oPutWord(m, 4, 0xFFFFFFFF);
    JexI2oPutWord(m, 5, 0);
    return Send(Adapter, Context, Polled, kLctTimeoutSeconds);
}

// ExecHrtGet into Buffer. Polled with a 3-second limit.
ULONG JexI2oHrtGet(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, PVOID Buffer, ULONG Length,
                   PSCSI_REQUEST_BLOCK Srb, ULONG Polled)
{
    UCHAR *m = Context->Message;
    const ULONG elements = BuildFittingList(Adapter, Context, 4, Buffer, Length, Srb);
    if (elements == 0) {
        JexI2oReturnFrame(Adapter, Context);  // no list describes the buffer: nothing is sent
        return 1;
    }
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0x41, 4 + 2 * elements));
    JexI2oPutWord(m, 1, 0xA8001000);
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    return Send(Adapter, Context, Polled, 3);
}

// UtilParamsGet to Tid with the operation list and result buffer, both in
// the uncached area. Polled with a 3-second limit.
ULONG JexI2oParamsGet(HBA_EXTENSION *Adapter, REQUEST_CONTEXT *Context, ULONG Tid, PVOID OperationList,
                      ULONG OperationLength, PVOID Result, ULONG ResultLength, ULONG Polled)
{
    UCHAR *m = Context->Message;
    JexI2oPutWord(m, 0, JexI2oHeaderWord0(0x51, 9));
    JexI2oPutWord(m, 1, 0x06001000 | (Tid & 0xFFF));
    JexI2oPutWord(m, 2, 0);
    JexI2oPutWord(m, 3, ScsiPortPointerToUlong(Context));
    JexI2oPutWord(m, 4, 0);
    JexI2oPutWord(m, 5, 0x50000000 + (OperationLength & SG_COUNT_MASK));
    JexI2oPutWord(m, 6, JexI2oUncachedPhysical(Adapter, OperationList));
    JexI2oPutWord(m, 7, 0xD0000000 + (ResultLength & SG_COUNT_MASK));
    JexI2oPutWord(m, 8, JexI2oUncachedPhysical(Adapter, Result));
    return Send(Adapter, Context, Polled, 3);
}
