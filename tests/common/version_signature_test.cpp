// The two deliverables' records, byte for byte, against the layout written
// out here independently of the initialisers in common/.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/version_signature.h"

namespace {

struct RecordCase {
    const char *name;
    const VERSION_SIGNATURE *record;
    std::uint8_t classification[19];
    std::uint8_t version[3];
    std::uint8_t date[3];
    const char *description;
    const char *versionText;
};

const RecordCase kRecords[] = {
    {"setup", &GlobalSetupSignature,
     {0x01, 0x00, 0x3C, 0x0D, 0x00, 0x00, 0x04, 0x00, 0x08, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {2, '3', '1'}, {4, 10, 20}, "JEX Vandrel Enterprise Win32 Setup", "2.31"},
    {"jexi2o", &GlobalDriverSignature,
     {0x01, 0x00, 0x10, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x60, 0x00, 0xFF, 0xFF,
      0x00, 0x04, 0x00, 0x00, 0x00},
     {2, '0', '4'}, {3, 29, 20}, "JEX I2O MINIPORT for Windows NT, 95/98", "2.04"},
};

TEST(VersionSignature, DeliverableRecordsHaveTheirExactBytes)
{
    for (const RecordCase &c : kRecords) {
        SCOPED_TRACE(c.name);
        std::uint8_t expected[VERSION_SIGNATURE_SIZE] = {};
        std::memcpy(expected, "jExSiG", 6);
        std::memcpy(expected + 6, c.classification, 19);
        std::memcpy(expected + 25, c.version, 3);
        std::memcpy(expected + 28, c.date, 3);
        std::memcpy(expected + 31, c.description, std::strlen(c.description));

        const auto *actual = reinterpret_cast<const std::uint8_t *>(c.record);
        for (std::size_t i = 0; i < VERSION_SIGNATURE_SIZE; ++i) {
            EXPECT_EQ(actual[i], expected[i]) << "byte " << i;
        }

        char text[VERSION_TEXT_SIZE];
        FormatVersionText(actual, text);
        EXPECT_STREQ(text, c.versionText);
    }
}

TEST(VersionSignature, VersionTextUsesTheNumberAndTwoCharacters)
{
    struct {
        std::uint8_t version, revision, subRevision;
        const char *text;
    } const cases[] = {
        {2, '3', '1', "2.31"}, {0, '0', '0', "0.00"}, {255, '9', '9', "255.99"}, {10, 'a', 'b', "10.ab"},
    };
    for (const auto &c : cases) {
        std::uint8_t record[VERSION_SIGNATURE_SIZE] = {};
        record[25] = c.version;
        record[26] = c.revision;
        record[27] = c.subRevision;
        char text[VERSION_TEXT_SIZE];
        std::memset(text, '#', sizeof text);
        FormatVersionText(record, text);
        EXPECT_STREQ(text, c.text) << "case " << c.text;
    }
}

}  // namespace
