// `jex signature [FILE...]`: the version signature records of the two
// deliverables, or the record found in each named file.
#include <cstdio>

#include "common/version_signature.h"
#include "setup/engine/version_signature_scan.h"
#include "tools/jex/command.h"
#include "tools/jex/signature_print.h"

namespace {

int RunSignature(int argc, char **argv)
{
    if (argc < 2) {
        jex::PrintDeliverableSignatures(stdout);
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::uint8_t record[VERSION_SIGNATURE_SIZE];
        if (i > 1) {
            std::printf("\n");
        }
        if (!ReadVersionSignature(argv[i], record)) {
            std::fprintf(stderr, "jex signature: %s: no version signature record\n", argv[i]);
            status = 1;
            continue;
        }
        jex::PrintVersionSignature(stdout, argv[i], record);
    }
    return status;
}

}  // namespace

JEX_COMMAND("signature", "[FILE...]", "print version signature records (built in, or found in files)",
            RunSignature);
