// The driver's constant tables: HBA status to SRB status, and the opcode
// direction tables used for requests of unspecified direction.
#include <gtest/gtest.h>

#include "jexi2o/requests/requests.h"

namespace jexi2o::test {
namespace {

TEST(HbaStatusTable, MapsEveryListedStatusAndDefaultsToError)
{
    struct Case {
        UCHAR hba;
        UCHAR srb;
    };
    const Case cases[] = {
        {0x00, SRB_STATUS_ERROR},          {0x01, SRB_STATUS_ERROR},
        {0x02, SRB_STATUS_ABORTED},        {0x03, SRB_STATUS_ABORT_FAILED},
        {0x04, SRB_STATUS_ERROR},          {0x05, SRB_STATUS_BUSY},
        {0x06, SRB_STATUS_INVALID_REQUEST}, {0x07, SRB_STATUS_INVALID_PATH_ID},
        {0x08, SRB_STATUS_NO_DEVICE},      {0x09, SRB_STATUS_TIMEOUT},
        {0x0A, SRB_STATUS_SELECTION_TIMEOUT}, {0x0B, SRB_STATUS_COMMAND_TIMEOUT},
        {0x0C, SRB_STATUS_ERROR},          {0x0D, SRB_STATUS_MESSAGE_REJECTED},
        {0x0E, SRB_STATUS_BUS_RESET},      {0x0F, SRB_STATUS_PARITY_ERROR},
        {0x10, SRB_STATUS_REQUEST_SENSE_FAILED}, {0x11, SRB_STATUS_NO_HBA},
        {0x12, SRB_STATUS_DATA_OVERRUN},   {0x13, SRB_STATUS_UNEXPECTED_BUS_FREE},
        {0x14, SRB_STATUS_PHASE_SEQUENCE_FAILURE}, {0x15, SRB_STATUS_BAD_SRB_BLOCK_LENGTH},
        {0x16, SRB_STATUS_ERROR},          {0x17, SRB_STATUS_ERROR},
        {0x18, SRB_STATUS_ERROR},          {0x33, SRB_STATUS_ERROR},
        {0x36, SRB_STATUS_ERROR},          {0x37, SRB_STATUS_INVALID_REQUEST},
        {0x38, SRB_STATUS_INVALID_LUN},    {0x39, SRB_STATUS_INVALID_TARGET_ID},
        {0x3A, SRB_STATUS_BAD_FUNCTION},   {0x3B, SRB_STATUS_ERROR},
        {0x3E, SRB_STATUS_ERROR},          {0x3F, SRB_STATUS_BUSY},
        {0x40, SRB_STATUS_QUEUE_FROZEN},   {0x41, SRB_STATUS_ERROR},
        {0x80, SRB_STATUS_ERROR},          {0xFF, SRB_STATUS_ERROR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JexI2oHbaStatusToSrbStatus(c.hba), c.srb) << "HBA status 0x" << std::hex << int(c.hba);
    }
}

TEST(DirectionTables, GiveEachOpcodeItsDirection)
{
    struct Case {
        UCHAR opcode;
        USHORT bits;
    };
    const Case cases[] = {
        {0x00, 0},      {0x03, 0x4000}, {0x12, 0x4000}, {0x28, 0x4000}, {0x5A, 0x4000},
        {0x2A, 0x8000}, {0x55, 0x8000}, {0x15, 0x8000}, {0x3B, 0x8000}, {0x35, 0},
        {0x5F, 0},      {0x60, 0},      {0x88, 0},      {0x8A, 0},      {0xA0, 0},
        {0xA8, 0x4000}, {0xB8, 0x4000}, {0xAA, 0x8000}, {0xB6, 0x8000}, {0xB9, 0},
        {0xFF, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(JexI2oOpcodeDirection(c.opcode), c.bits) << "opcode 0x" << std::hex << int(c.opcode);
    }
    int in = 0;
    int out = 0;
    for (int op = 0; op < 256; ++op) {
        const USHORT bits = JexI2oOpcodeDirection(static_cast<UCHAR>(op));
        in += bits == 0x4000;
        out += bits == 0x8000;
    }
    EXPECT_EQ(in, 23 + 4);
    EXPECT_EQ(out, 22 + 6);
}

}  // namespace
}  // namespace jexi2o::test
