// The management control channel: SRB_FUNCTION_IO_CONTROL requests whose
// data buffer starts with an SRB_IO_CONTROL header signed "JEXIOCT", from
// IOCTL_SCSI_MINIPORT or tunnelled in a SCSI command. Most control codes
// are answered at once from the driver's own data; the pass-through and the
// quiesce become messages (passthrough.cpp). Called inside StartIo with the
// adapter serialised.
//
// Everything in the buffer comes from a tool: the header's sizes are checked
// against the SRB's buffer, and the 32-bit address words of codes 20 and 23
// are used only when the port driver's conversion resolves them.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

namespace {

constexpr ULONG kHeaderBytes = sizeof(SRB_IO_CONTROL);
constexpr ULONG kSignatureBytes = VERSION_SIGNATURE_SIZE;  // 81

enum : ULONG {
    kNoOperation = 0,
    kPassThrough = 2,
    kDriverSignature = 3,
    kReserved4 = 4,
    kAdapterInformation = 5,
    kClassSignature = 11,
    kCountAdapters = 17,
    kSetOptionBits = 18,
    kDeviceTid = 19,
    kRegisterClassDriver = 20,
    kBlinkCode = 21,
    kQuiesceAndReset = 22,
    kRegisterResetCallback = 23,
};

// The least Length each code accepts (0: none).
ULONG MinimumLength(ULONG Code)
{
    switch (Code) {
    case kDriverSignature:
    case kClassSignature:
        return kSignatureBytes;
    case kReserved4:
        return 92;
    case kAdapterInformation:
        return 28;
    case kCountAdapters:
    case kSetOptionBits:
    case kBlinkCode:
        return 4;
    case kDeviceTid:
        return 16;
    case kRegisterClassDriver:
        return 24;
    case kRegisterResetCallback:
        return 8;
    default:
        return 0;
    }
}

// The host address a tool's word names, when the port driver handed out
// `Length` bytes from there; null otherwise (and for word 0).
PVOID ResolveWord(ULONG Word, ULONG Length)
{
    if (Word == 0 || Word > 0xFFFFFFFFu - Length) {
        return nullptr;
    }
    PUCHAR first = static_cast<PUCHAR>(ScsiPortUlongToPointer(Word));
    if (first == nullptr || (Length > 1 && ScsiPortUlongToPointer(Word + Length - 1) != first + Length - 1)) {
        return nullptr;
    }
    return first;
}

void AdapterInformation(HBA_EXTENSION *Adapter, UCHAR *Data)
{
    JexI2oPutUshort(Data, 26);
    JexI2oPutUshort(Data + 2, static_cast<USHORT>(Adapter->AdapterNumber));
    JexI2oPutUlong(Data + 4, Adapter->PhysicalBase);
    JexI2oPutUshort(Data + 8, static_cast<USHORT>(JexI2oBlinkLED(Adapter)));
    JexI2oPutUshort(Data + 10, 0);
    JexI2oPutUshort(Data + 12, 6);
}

// Code 20: the class driver's signature record (0 keeps the current one),
// then what the class driver needs to know of the adapter.
ULONG RegisterClassDriver(HBA_EXTENSION *Adapter, UCHAR *Data)
{
    const ULONG word = JexI2oGetUlong(Data);
    if (word != 0) {
        PVOID record = ResolveWord(word, kSignatureBytes);
        if (record == nullptr) {
            return JEX_IOCTL_REFUSED;
        }
        GlobalJexI2oClassSig_P = record;
        GlobalJexI2oClassSigValid = 1;
    }
    JexI2oPutUlong(Data + 4, ScsiPortPointerToUlong(Adapter->MessageUnitBase));
    JexI2oPutUlong(Data + 8, Adapter->MaxSgElements);
    JexI2oPutUlong(Data + 12, Adapter->PciBusNumber);
    JexI2oPutUlong(Data + 16, Adapter->InterruptVector);
    JexI2oPutUlong(Data + 20, Adapter->Flags);
    return JEX_IOCTL_DONE;
}

// Code 23: the callback recovery calls around adapter resets and its
// context. A callback word of 0 goes back to the default entry, which
// agrees to every reset.
ULONG RegisterResetCallback(HBA_EXTENSION *Adapter, UCHAR *Data)
{
    const ULONG entry_word = JexI2oGetUlong(Data);
    const ULONG context_word = JexI2oGetUlong(Data + 4);
    PVOID entry = entry_word != 0 ? ResolveWord(entry_word, 1) : nullptr;
    PVOID context = context_word != 0 ? ResolveWord(context_word, 1) : nullptr;
    if ((entry_word != 0 && entry == nullptr) || (context_word != 0 && context == nullptr)) {
        return JEX_IOCTL_REFUSED;
    }
    Adapter->ClassEntry =
        entry != nullptr ? reinterpret_cast<JEX_CLASS_ENTRY>(entry) : JexI2oDummyClassEntryFunction;
    Adapter->ClassContext = context;
    return JEX_IOCTL_DONE;
}

// The codes answered at once. Returns the return code.
ULONG HandleCode(HBA_EXTENSION *Adapter, ULONG Code, UCHAR *Data, ULONG Length)
{
    switch (Code) {
    case kNoOperation:
        return JEX_IOCTL_DONE;
    case kDriverSignature:
        JexI2oZeroBuffer(Data, Length);
        ScsiPortMoveMemory(Data, const_cast<VERSION_SIGNATURE *>(&GlobalJexI2oSig), kSignatureBytes);
        return JEX_IOCTL_DONE;
    case kReserved4:
        JexI2oZeroBuffer(Data, Length);
        return JEX_IOCTL_REFUSED;
    case kAdapterInformation:
        JexI2oZeroBuffer(Data, Length);
        AdapterInformation(Adapter, Data);
        return JEX_IOCTL_DONE;
    case kClassSignature:
        if (!GlobalJexI2oClassSigValid) {
            return JEX_IOCTL_REFUSED;
        }
        JexI2oZeroBuffer(Data, Length);
        ScsiPortMoveMemory(Data, GlobalJexI2oClassSig_P, kSignatureBytes);
        return JEX_IOCTL_DONE;
    case kCountAdapters:
        for (ULONG slot = 0; slot < JEX_MAX_ADAPTERS; ++slot) {
            if (GlobalHbaList[slot] != nullptr) {
                JexI2oPutUlong(Data, slot + 1);
            }
        }
        return JEX_IOCTL_DONE;
    case kSetOptionBits:
        Adapter->Flags |= JexI2oGetUlong(Data) & HBA_OPTION_BITS;
        return JEX_IOCTL_DONE;
    case kDeviceTid: {
        const DEVICE_RECORD *device =
            JexI2oGetDevFromTable(Adapter, JexI2oGetUlong(Data), JexI2oGetUlong(Data + 4), JexI2oGetUlong(Data + 8));
        if (device == nullptr) {
            return JEX_IOCTL_REFUSED;
        }
        JexI2oPutUlong(Data + 12, device->Tid);
        return JEX_IOCTL_DONE;
    }
    case kRegisterClassDriver:
        return RegisterClassDriver(Adapter, Data);
    case kBlinkCode:
        JexI2oPutUlong(Data, JexI2oBlinkLED(Adapter));
        return JEX_IOCTL_DONE;
    case kRegisterResetCallback:
        return RegisterResetCallback(Adapter, Data);
    default:
        return JEX_IOCTL_REFUSED;
    }
}

}  // namespace

BOOLEAN JexI2oIoctlHandler(HBA_EXTENSION *Adapter, PSCSI_REQUEST_BLOCK Srb)
{
    UCHAR *buffer = static_cast<UCHAR *>(Srb->DataBuffer);
    if (buffer == nullptr || Srb->DataTransferLength < kHeaderBytes) {
        Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
        return TRUE;
    }
    SRB_IO_CONTROL *header = static_cast<SRB_IO_CONTROL *>(Srb->DataBuffer);
    for (ULONG i = 0; i < sizeof(header->Signature); ++i) {
        if (header->Signature[i] != static_cast<UCHAR>(GlobalJexSignature[i])) {
            Srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
            header->ReturnCode = JEX_IOCTL_REFUSED;
            return TRUE;
        }
    }
    header->ReturnCode = JEX_IOCTL_DONE;
    Srb->SrbStatus = SRB_STATUS_SUCCESS;

    // The data area must lie inside the request's buffer.
    const ULONG length = header->Length;
    const ULONGLONG end = static_cast<ULONGLONG>(header->HeaderLength) + length;
    if (header->HeaderLength < kHeaderBytes || end > Srb->DataTransferLength) {
        header->ReturnCode = JEX_IOCTL_TOO_SMALL;
        return TRUE;
    }
    UCHAR *data = buffer + header->HeaderLength;
    const ULONG code = header->ControlCode;
    if (code == kPassThrough) {
        return JexI2oPassThrough(Adapter, Srb, header, data, length);
    }
    if (code == kQuiesceAndReset) {
        return JexI2oQuiesceAndReset(Adapter, Srb, header);
    }
    if (length < MinimumLength(code)) {
        header->ReturnCode = JEX_IOCTL_TOO_SMALL;
        return TRUE;
    }
    header->ReturnCode = HandleCode(Adapter, code, data, length);
    return TRUE;
}
