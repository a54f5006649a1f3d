#include "tools/jex/signature_print.h"

#include "common/version_signature.h"

namespace jex {
namespace {

const char *MonthName(unsigned month)
{
    static const char *const kNames[] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};
    return (month >= 1 && month <= 12) ? kNames[month - 1] : "(bad month)";
}

// Writes `count` bytes as printable text, other bytes as \xNN.
void PrintText(std::FILE *out, const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
            std::fputc(bytes[i], out);
        } else {
            std::fprintf(out, "\\x%02X", bytes[i]);
        }
    }
}

}  // namespace

void PrintVersionSignature(std::FILE *out, const char *title, const std::uint8_t *record)
{
    const auto *r = reinterpret_cast<const VERSION_SIGNATURE *>(record);
    char version[VERSION_TEXT_SIZE];
    FormatVersionText(record, version);

    std::fprintf(out, "%s\n", title);
    std::fprintf(out, "  magic           ");
    PrintText(out, r->Magic, VERSION_SIGNATURE_MAGIC_SIZE);
    std::fprintf(out, "\n  version         %s\n", version);
    std::fprintf(out, "  build date      %u %s %u\n", r->BuildDay, MonthName(r->BuildMonth),
                 1980u + r->BuildYear);
    std::fprintf(out, "  description     ");
    PrintText(out, reinterpret_cast<const std::uint8_t *>(r->Description),
              VERSION_SIGNATURE_DESCRIPTION_SIZE);
    // The classification bytes in their groups of 6, 4, 2, 2, 2, 2 and 1.
    static const int kGroups[] = {6, 4, 2, 2, 2, 2, 1};
    std::fprintf(out, "\n  classification ");
    std::size_t at = 0;
    for (int group : kGroups) {
        for (int i = 0; i < group; ++i) {
            std::fprintf(out, " %02X", r->Classification[at++]);
        }
        if (at < sizeof r->Classification) {
            std::fprintf(out, " |");
        }
    }
    std::fprintf(out, "\n");
}

void PrintDeliverableSignatures(std::FILE *out)
{
    PrintVersionSignature(out, "setup (the installer)",
                          reinterpret_cast<const std::uint8_t *>(&GlobalSetupSignature));
    std::fprintf(out, "\n");
    PrintVersionSignature(out, "jexi2o (the miniport driver)",
                          reinterpret_cast<const std::uint8_t *>(&GlobalDriverSignature));
}

}  // namespace jex
