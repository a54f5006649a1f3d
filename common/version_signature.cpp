#include "common/version_signature.h"

#include <cstdio>

void FormatVersionText(const std::uint8_t *record, char *text)
{
    std::snprintf(text, VERSION_TEXT_SIZE, "%d.%c%c",
                  record[VERSION_SIGNATURE_VERSION_OFFSET],
                  record[VERSION_SIGNATURE_REVISION_OFFSET],
                  record[VERSION_SIGNATURE_SUBREVISION_OFFSET]);
}

// Classification bytes 6 to 24 are fixed per deliverable and kept across
// builds; a new build only sets the version and date bytes anew.
const VERSION_SIGNATURE GlobalSetupSignature = {
    .Magic = {'j', 'E', 'x', 'S', 'i', 'G'},
    .Classification = {0x01, 0x00, 0x3C, 0x0D, 0x00, 0x00,
                       0x04, 0x00, 0x08, 0x20,
                       0x00, 0x00,
                       0x00, 0x00,
                       0x00, 0x00,
                       0x00, 0x00,
                       0x00},
    .Version = 2,
    .Revision = '3',
    .SubRevision = '1',
    .BuildMonth = 4,
    .BuildDay = 10,
    .BuildYear = 20,
    .Description = "JEX Vandrel Enterprise Win32 Setup",
};

const VERSION_SIGNATURE GlobalDriverSignature = {
    .Magic = {'j', 'E', 'x', 'S', 'i', 'G'},
    .Classification = {0x01, 0x00, 0x10, 0x02, 0x00, 0x00,
                       0x04, 0x00, 0x00, 0x00,
                       0x60, 0x00,
                       0xFF, 0xFF,
                       0x00, 0x04,
                       0x00, 0x00,
                       0x00},
    .Version = 2,
    .Revision = '0',
    .SubRevision = '4',
    .BuildMonth = 3,
    .BuildDay = 29,
    .BuildYear = 20,
    .Description = "JEX I2O MINIPORT for Windows NT, 95/98",
};
