// Finding a file's version signature record by scanning its bytes.
#pragma once

#include <cstdint>

// Reads the version signature record of the file at `path`: the 81 bytes that
// start at the first occurrence of the magic "jExSiG".
//
// Returns true when a record was found and copied into `record`, which must
// hold 81 bytes. Returns false when the file is missing or unreadable, when
// no read buffer could be had, when the file holds no magic, or when the file
// ends less than 81 bytes after the magic's first byte; on false `record` is
// left as it was.
bool ReadVersionSignature(const char *path, std::uint8_t *record);
