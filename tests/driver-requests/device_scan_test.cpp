// What the port driver's bus scan finds, the pseudo device, and devices
// added and removed at run time found through the rescan trigger.
#include <gtest/gtest.h>

#include "tests/driver-requests/requests_rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

class DeviceScan : public ::testing::TestWithParam<OsFlavour> {};

std::vector<std::pair<int, int>> Addresses(scsiport::Machine &machine)
{
    std::vector<std::pair<int, int>> found;
    for (const scsiport::FoundUnit &unit : machine.Units(0)) {
        EXPECT_EQ(unit.lun, 0);
        found.emplace_back(unit.path_id, unit.target_id);
    }
    return found;
}

TEST_P(DeviceScan, BusScanFindsEveryDeviceAndThePseudoDeviceOnce)
{
    DriverRig rig(GetParam());
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 2, 2));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    const int pseudo = GetParam() == OsFlavour::Windows9x ? 15 : 31;
    // The devices answered INQUIRY before the scan reached bus 7, so the
    // pseudo device is not offered.
    EXPECT_EQ(Addresses(rig.Machine()), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
    EXPECT_NE(rig.Extension(0)->Flags & HBA_DEVICE_REPORTED, 0u);
    std::uint8_t data[36];
    Request r;
    MakeInquiry(r, 7, static_cast<std::uint8_t>(pseudo), 0, data, sizeof data);
    EXPECT_EQ(rig.Machine().Execute(0, &r.srb), SRB_STATUS_SELECTION_TIMEOUT);
    ExpectNoFindings(rig.Machine());
}

TEST_P(DeviceScan, AnAdapterWithoutDevicesShowsThePseudoDevice)
{
    DriverRig rig(GetParam());
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 0));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    const int pseudo = GetParam() == OsFlavour::Windows9x ? 15 : 31;
    const std::vector<scsiport::FoundUnit> units = rig.Machine().Units(0);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].path_id, 7);
    EXPECT_EQ(units[0].target_id, pseudo);
    const std::uint8_t expected[8] = {0x1E, 0x00, 0x02, 0x02, 0x1F, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(units[0].inquiry, units[0].inquiry + 8),
              std::vector<std::uint8_t>(expected, expected + 8));
    // Once only.
    std::uint8_t data[36];
    Request r;
    MakeInquiry(r, 7, static_cast<std::uint8_t>(pseudo), 0, data, sizeof data);
    EXPECT_EQ(rig.Machine().Execute(0, &r.srb), SRB_STATUS_SELECTION_TIMEOUT);
    ExpectNoFindings(rig.Machine());
}

TEST_P(DeviceScan, AddedDeviceIsFoundByTheNextScanAndARemovedOneComesBackAtItsAddress)
{
    DriverRig rig(GetParam());
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 1, 2));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    adapter::Adapter &model = rig.Model(0);
    const std::uint16_t tid = rig.AddDisk(0, "hot");
    ASSERT_NE(tid, 0);
    // The first scan after start was disarmed: it only reached target 31.
    // This one's INQUIRY to 0/2 starts a device scan: under NT it completes
    // BUSY and the port driver's retry finds the device; under Windows 95/98
    // it is held until the scan ends.
    const std::size_t scans = rig.Trace(0).Count(I2O_HBA_BUS_SCAN);
    const std::uint64_t requeues = rig.Machine().Stats(0).busy_requeues;
    rig.Machine().Rescan(0);
    EXPECT_EQ(rig.Trace(0).Count(I2O_HBA_BUS_SCAN), scans + 1);
    EXPECT_EQ(rig.Machine().Stats(0).busy_requeues - requeues, GetParam() == OsFlavour::WindowsNt ? 1u : 0u);
    EXPECT_EQ(Addresses(rig.Machine()), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
    DEVICE_RECORD *device = JexI2oGetDevFromTable(rig.Extension(0), 0, 2, 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Tid, tid);

    // Removed: SELECTION_TIMEOUT once a scan re-read the LCT (the INQUIRY
    // to 0/3, where the next device would go, starts one; the pass that
    // reads it has already listed 0/0).
    const std::uint16_t removed = model.DeviceTid("a-p0-d0");
    ASSERT_TRUE(model.RemoveDevice(removed));
    rig.Machine().Rescan(0);
    rig.Machine().Rescan(0);
    EXPECT_EQ(Addresses(rig.Machine()), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}}));
    std::uint8_t block[512];
    Request r;
    MakeReadWrite(r, false, 0, 0, 0, 1, block);
    EXPECT_EQ(rig.Machine().Execute(0, &r.srb), SRB_STATUS_SELECTION_TIMEOUT);

    // A device another user claims leaves too, and is back at its address
    // when released.
    const std::uint16_t claimed = model.DeviceTid("a-p0-d1");
    ASSERT_TRUE(model.ClaimDevice(claimed, 0x001));
    rig.Machine().Rescan(0);  // the LCT is read at 0/3, after 0/1 answered
    rig.Machine().Rescan(0);
    EXPECT_EQ(Addresses(rig.Machine()), (std::vector<std::pair<int, int>>{{0, 2}}));
    ASSERT_TRUE(model.ClaimDevice(claimed, adapter::kTidUnclaimed));
    rig.Machine().Rescan(0);
    rig.Machine().Rescan(0);
    EXPECT_EQ(Addresses(rig.Machine()), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}}));
    EXPECT_EQ(JexI2oGetDevFromTable(rig.Extension(0), 0, 1, 0)->Tid, claimed);
    ExpectNoFindings(rig.Machine());
}

TEST(RescanTrigger, FiresAtTheAddressOfTheNextNewDevice)
{
    HBA_EXTENSION hba{};
    for (ULONG b = 0; b < JEX_MAX_BUSES; ++b) {
        hba.Ports[b].Target = 7;
    }
    DEVICE_RECORD last{};
    struct Case {
        const char *name;
        bool has_last;
        ULONG last_bus, last_target;
        ULONG path, target, lun;
        bool fires;
    };
    const Case cases[] = {
        {"no device yet, 0/0/0", false, 0, 0, 0, 0, 0, true},
        {"no device yet, 0/1/0", false, 0, 0, 0, 1, 0, false},
        {"no device yet, lun 1", false, 0, 0, 0, 0, 1, false},
        {"after 0/3: 0/4", true, 0, 3, 0, 4, 0, true},
        {"after 0/3: 0/5", true, 0, 3, 0, 5, 0, false},
        {"after 0/3: lun 1", true, 0, 3, 0, 4, 1, false},
        {"after 0/6: skips the adapter's id", true, 0, 6, 0, 8, 0, true},
        {"after 0/6: not 0/7", true, 0, 6, 0, 7, 0, false},
        {"after 0/31: 1/0", true, 0, 31, 1, 0, 0, true},
        {"after 0/31: not 0/32", true, 0, 31, 0, 0, 0, false},
        {"after 0/3: not bus 1", true, 0, 3, 1, 0, 0, false},
        {"after 1/2: 1/3", true, 1, 2, 1, 3, 0, true},
    };
    for (const Case &c : cases) {
        last.Bus = c.last_bus;
        last.Target = c.last_target;
        hba.LastAddedDevice = c.has_last ? &last : nullptr;
        EXPECT_EQ(JexI2oRescanTriggered(&hba, c.path, c.target, c.lun) != FALSE, c.fires) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Flavours, DeviceScan, kFlavours, FlavourName);

}  // namespace
}  // namespace jexi2o::test
