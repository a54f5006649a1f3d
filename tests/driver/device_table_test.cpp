// The device table as the LCT builds it: address order, removal and return,
// claimed devices, other classes, lookups out of range, and LCTs that
// describe more than their buffer holds.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "jexi2o/requests/requests.h"

namespace jexi2o::test {
namespace {

struct Entry {
    ULONG tid;
    ULONG device_class = 0x010;
    ULONG user_tid = 0xFFF;
};

// An LCT of 36-byte entries in a Scratch-sized buffer.
std::vector<UCHAR> Lct(const std::vector<Entry> &entries, ULONG table_words = 0)
{
    std::vector<UCHAR> lct(32768 + 1, 0);
    const ULONG words = table_words != 0 ? table_words : (12 + 36 * static_cast<ULONG>(entries.size())) / 4;
    JexI2oPutUlong(&lct[0], words);
    ULONG at = 12;
    for (const Entry &e : entries) {
        JexI2oPutUlong(&lct[at], 9 | e.tid << 16);
        JexI2oPutUlong(&lct[at + 12], e.device_class);
        JexI2oPutUlong(&lct[at + 20], e.user_tid | 0x1000);  // bits above the 12 are not the user TID
        at += 36;
    }
    return lct;
}

std::unique_ptr<HBA_EXTENSION> Adapter()
{
    auto hba = std::make_unique<HBA_EXTENSION>();
    hba->ScratchSize = 32768;
    hba->AdapterNumber = 3;
    for (DEVICE_RECORD &port : hba->Ports) {
        port.Target = 7;
    }
    return hba;
}

struct Address {
    ULONG bus, target;
};

Address AddressOf(HBA_EXTENSION *hba, ULONG tid)
{
    for (ULONG i = 0; i < hba->DeviceCount; ++i) {
        if (hba->Devices[i].Tid == tid) {
            return {hba->Devices[i].Bus, hba->Devices[i].Target};
        }
    }
    ADD_FAILURE() << "no record of TID " << tid;
    return {99, 99};
}

TEST(DeviceTable, AddressesSkipTheAdapterIdAndMoveToTheNextBus)
{
    auto hba = Adapter();
    hba->Ports[1].Target = 0;  // bus 1: the adapter sits at target 0
    std::vector<Entry> entries;
    for (ULONG i = 0; i < 32; ++i) {
        entries.push_back({0x100 + i, i % 2 == 0 ? 0x010u : 0x051u});
    }
    entries.push_back({0x200, 0x080});  // a bus adapter port: not a device
    const std::vector<UCHAR> lct = Lct(entries);
    JexI2oParseLCT(hba.get(), lct.data());
    ASSERT_EQ(hba->DeviceCount, 32u);
    for (ULONG i = 0; i < 32; ++i) {
        const Address a = AddressOf(hba.get(), 0x100 + i);
        const Address expected = i < 7 ? Address{0, i} : i < 31 ? Address{0, i + 1} : Address{1, 1};
        EXPECT_EQ(a.bus, expected.bus) << "device " << i;
        EXPECT_EQ(a.target, expected.target) << "device " << i;
        const DEVICE_RECORD *d = JexI2oGetDevFromTable(hba.get(), a.bus, a.target, 0);
        ASSERT_NE(d, nullptr) << "device " << i;
        EXPECT_EQ(d->DeviceFlags, (i % 2 == 0 ? DEV_BLOCK_STORAGE : DEV_SCSI_PERIPHERAL) | DEV_VALID | DEV_MAPPED)
            << "device " << i;
        EXPECT_EQ(d->AdapterNumber, 3u);
    }
    EXPECT_EQ(hba->LastAddedDevice->Tid, 0x100u + 31);
    EXPECT_EQ(JexI2oGetDevFromTable(hba.get(), 0, 7, 0), nullptr);
}

TEST(DeviceTable, LookupsOutsideTheTableFindNothing)
{
    auto hba = Adapter();
    const std::vector<UCHAR> lct = Lct({{0x100}});
    JexI2oParseLCT(hba.get(), lct.data());
    ASSERT_NE(JexI2oGetDevFromTable(hba.get(), 0, 0, 0), nullptr);
    const Address cases[] = {{0, 1}, {8, 0}, {0, 32}, {0xFFFFFFFF, 0}};
    for (const Address &a : cases) {
        EXPECT_EQ(JexI2oGetDevFromTable(hba.get(), a.bus, a.target, 0), nullptr) << a.bus << "/" << a.target;
    }
    EXPECT_EQ(JexI2oGetDevFromTable(hba.get(), 0, 0, 1), nullptr) << "lun 1";
}

TEST(DeviceTable, ARemovedDeviceKeepsItsAddressAndComesBackToIt)
{
    auto hba = Adapter();
    std::vector<UCHAR> lct = Lct({{0x100}, {0x101}, {0x102}});
    JexI2oParseLCT(hba.get(), lct.data());
    // 0x101 leaves, 0x102 is claimed by another user, 0x103 is new.
    lct = Lct({{0x100}, {0x102, 0x010, 0x005}, {0x103}});
    JexI2oParseLCT(hba.get(), lct.data());
    EXPECT_EQ(JexI2oGetDevFromTable(hba.get(), 0, 1, 0), nullptr);
    EXPECT_EQ(JexI2oGetDevFromTable(hba.get(), 0, 2, 0), nullptr);
    EXPECT_EQ(hba->DeviceTable[0][1]->DeviceFlags & DEV_REMOVED, DEV_REMOVED);
    EXPECT_EQ(AddressOf(hba.get(), 0x103).target, 3u) << "a new TID takes no removed device's address";
    // Both come back, at their old addresses.
    lct = Lct({{0x102}, {0x101}, {0x100}, {0x103}});
    JexI2oParseLCT(hba.get(), lct.data());
    for (ULONG i = 0; i < 4; ++i) {
        const DEVICE_RECORD *d = JexI2oGetDevFromTable(hba.get(), 0, i, 0);
        ASSERT_NE(d, nullptr) << "target " << i;
        EXPECT_EQ(d->Tid, 0x100 + i) << "target " << i;
        EXPECT_EQ(d->DeviceFlags & DEV_REMOVED, 0u) << "target " << i;
    }
    EXPECT_EQ(hba->DeviceCount, 4u);
}

// Records are never given back, so an adapter that has offered 256 TIDs has
// none left: a new TID gets no record, but a known device that left and
// comes back needs none and returns to its address. With 255 the new TID
// still takes the last record.
TEST(DeviceTable, AKnownDeviceComesBackWhenNoRecordIsLeft)
{
    struct Case {
        ULONG records;
        ULONG count_after;  // after a new TID is offered
    };
    const ULONG returning = 0x100 + 20;
    const ULONG brand_new = 0x300;
    for (const Case &c : {Case{255, 256}, Case{256, 256}}) {
        auto hba = Adapter();
        std::vector<Entry> all;
        std::vector<Entry> without;
        for (ULONG i = 0; i < c.records; ++i) {
            all.push_back({0x100 + i});
            if (0x100 + i != returning) {
                without.push_back({0x100 + i});
            }
        }
        std::vector<UCHAR> lct = Lct(all);
        JexI2oParseLCT(hba.get(), lct.data());
        ASSERT_EQ(hba->DeviceCount, c.records) << c.records << " records";
        const Address at = AddressOf(hba.get(), returning);
        ASSERT_EQ(JexI2oGetDevFromTable(hba.get(), at.bus, at.target, 0)->Tid, returning) << c.records << " records";

        lct = Lct(without);
        JexI2oParseLCT(hba.get(), lct.data());
        EXPECT_EQ(JexI2oGetDevFromTable(hba.get(), at.bus, at.target, 0), nullptr) << c.records << " records";

        // It comes back, offered after a TID the adapter has not seen.
        all.insert(all.begin(), Entry{brand_new});
        lct = Lct(all);
        JexI2oParseLCT(hba.get(), lct.data());
        const DEVICE_RECORD *back = JexI2oGetDevFromTable(hba.get(), at.bus, at.target, 0);
        ASSERT_NE(back, nullptr) << c.records << " records";
        EXPECT_EQ(back->Tid, returning) << c.records << " records";
        EXPECT_EQ(back->DeviceFlags & DEV_REMOVED, 0u) << c.records << " records";
        EXPECT_EQ(hba->DeviceCount, c.count_after) << c.records << " records";
        bool new_has_record = false;
        for (const DEVICE_RECORD &d : hba->Devices) {
            new_has_record |= (d.DeviceFlags & DEV_VALID) != 0 && d.Tid == brand_new;
        }
        EXPECT_EQ(new_has_record, c.records < JEX_MAX_DEVICES) << c.records << " records";
    }
}

TEST(DeviceTable, OnlyTheEntriesInsideTheTableAndTheBufferAreRead)
{
    struct Case {
        const char *name;
        ULONG table_words;
        ULONG expected_devices;
    };
    const Case cases[] = {
        {"table names two entries", (12 + 2 * 36) / 4, 2},
        {"table ends inside the third entry", (12 + 2 * 36 + 20) / 4, 2},
        {"table size below the header", 2, 0},
        {"table size larger than the buffer", 0xFFFF, 5},
    };
    for (const Case &c : cases) {
        auto hba = Adapter();
        hba->ScratchSize = 12 + 5 * 36 + 10;  // five whole entries fit
        const std::vector<UCHAR> lct = Lct({{0x100}, {0x101}, {0x102}, {0x103}, {0x104}, {0x105}}, c.table_words);
        JexI2oParseLCT(hba.get(), lct.data());
        EXPECT_EQ(hba->DeviceCount, c.expected_devices) << c.name;
    }
}

}  // namespace
}  // namespace jexi2o::test
