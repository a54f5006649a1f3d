// The version signature record: a fixed 81-byte block that every program file
// of the product carries in its initialised data. The installer finds it by
// scanning a file's bytes for the magic "jExSiG"; the driver hands its own
// record to management tools over its control channel.
//
// This header is the one definition of the layout and of the two
// deliverables' records; both deliverables compile it in.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t VERSION_SIGNATURE_SIZE = 81;
inline constexpr std::size_t VERSION_SIGNATURE_MAGIC_SIZE = 6;
inline constexpr std::size_t VERSION_SIGNATURE_DESCRIPTION_SIZE = 50;

// The magic, without a terminating NUL in the record.
inline constexpr std::uint8_t VERSION_SIGNATURE_MAGIC[VERSION_SIGNATURE_MAGIC_SIZE] = {
    'j', 'E', 'x', 'S', 'i', 'G'};

// Offsets of the fields the installer reads.
inline constexpr std::size_t VERSION_SIGNATURE_VERSION_OFFSET = 25;
inline constexpr std::size_t VERSION_SIGNATURE_REVISION_OFFSET = 26;
inline constexpr std::size_t VERSION_SIGNATURE_SUBREVISION_OFFSET = 27;

// The record, packed; every field is a byte or a byte array, so the layout
// has no byte order of its own.
struct VERSION_SIGNATURE {
    std::uint8_t Magic[VERSION_SIGNATURE_MAGIC_SIZE];  // "jExSiG"
    std::uint8_t Classification[19];  // fixed per deliverable, not interpreted
    std::uint8_t Version;             // unsigned number, 2 for this release
    char Revision;                    // one ASCII digit
    char SubRevision;                 // one ASCII digit
    std::uint8_t BuildMonth;          // 1 to 12
    std::uint8_t BuildDay;            // 1 to 31
    std::uint8_t BuildYear;           // year minus 1980
    char Description[VERSION_SIGNATURE_DESCRIPTION_SIZE];  // NUL-terminated, NUL-padded
};

static_assert(sizeof(VERSION_SIGNATURE) == VERSION_SIGNATURE_SIZE);
static_assert(offsetof(VERSION_SIGNATURE, Classification) == 6);
static_assert(offsetof(VERSION_SIGNATURE, Version) == VERSION_SIGNATURE_VERSION_OFFSET);
static_assert(offsetof(VERSION_SIGNATURE, Revision) == VERSION_SIGNATURE_REVISION_OFFSET);
static_assert(offsetof(VERSION_SIGNATURE, SubRevision) == VERSION_SIGNATURE_SUBREVISION_OFFSET);
static_assert(offsetof(VERSION_SIGNATURE, BuildMonth) == 28);
static_assert(offsetof(VERSION_SIGNATURE, BuildDay) == 29);
static_assert(offsetof(VERSION_SIGNATURE, BuildYear) == 30);
static_assert(offsetof(VERSION_SIGNATURE, Description) == 31);

// Room for the version text "%d.%c%c": at most "255.xx" and its NUL.
inline constexpr std::size_t VERSION_TEXT_SIZE = 8;

// Builds the version text "%d.%c%c" from bytes 25, 26 and 27 of an 81-byte
// record: 2, '3', '1' gives "2.31". `text` must hold VERSION_TEXT_SIZE bytes.
void FormatVersionText(const std::uint8_t *record, char *text);

// The records of the two deliverables, exactly as they are embedded.
extern const VERSION_SIGNATURE GlobalSetupSignature;   // version 2.31, 10 April 2000
extern const VERSION_SIGNATURE GlobalDriverSignature;  // version 2.04, 29 March 2000
