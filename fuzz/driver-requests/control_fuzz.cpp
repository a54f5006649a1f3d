// Control requests as a management tool sends them: the bytes of the SRB's
// data buffer (SRB_IO_CONTROL header, then the data area, pass-through
// messages included) handed to the driver's control handler on an adapter
// whose frames hold 128 words. Whatever the bytes, the handler reads and
// writes only inside the buffer, answers with one of its return codes, and
// sends nothing it has not checked (no frame is free here, so a message
// that passes the checks completes BUSY).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "jexi2o/requests/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto hba = std::make_unique<HBA_EXTENSION>();
    hba->Flags = HBA_ONLINE | HBA_QUIESCE_ALLOWED;
    hba->MaxSgElements = 58;
    hba->ClassEntry = JexI2oDummyClassEntryFunction;
    JexI2oPutUshort(hba->IopStatus + STATUS_INBOUND_FRAME_SIZE, 128);
    auto context = std::make_unique<REQUEST_CONTEXT>();

    // Exactly the input's size, so an access past the end is caught.
    std::vector<std::uint8_t> buffer(data, data + size);
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof(srb);
    srb.Function = SRB_FUNCTION_IO_CONTROL;
    srb.DataBuffer = buffer.empty() ? nullptr : buffer.data();
    srb.DataTransferLength = static_cast<ULONG>(buffer.size());
    srb.SrbExtension = context.get();
    context->Srb = &srb;

    if (JexI2oIoctlHandler(hba.get(), &srb) == FALSE) {
        std::abort();  // no frame is free, so nothing may be pending
    }
    if (srb.SrbStatus == SRB_STATUS_SUCCESS) {
        ULONG code = 0;
        std::memcpy(&code, buffer.data() + offsetof(SRB_IO_CONTROL, ReturnCode), sizeof code);
        if (code != JEX_IOCTL_DONE && code != JEX_IOCTL_REFUSED && code != JEX_IOCTL_TOO_SMALL) {
            std::abort();
        }
    } else if (srb.SrbStatus != SRB_STATUS_INVALID_REQUEST && srb.SrbStatus != SRB_STATUS_BUSY) {
        std::abort();
    }
    if ((hba->Flags & ~HBA_OPTION_BITS) != (HBA_ONLINE | HBA_QUIESCE_ALLOWED)) {
        std::abort();  // only option bits may change
    }
    return 0;
}
