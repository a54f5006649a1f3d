// Printing a version signature record for a person.
#pragma once

#include <cstdint>
#include <cstdio>

namespace jex {

// Prints the record's magic, version text, build date, description and
// classification bytes under the heading `title`.
void PrintVersionSignature(std::FILE *out, const char *title, const std::uint8_t *record);

// Prints the records the two deliverables embed: setup's, then the driver's.
void PrintDeliverableSignatures(std::FILE *out);

}  // namespace jex
