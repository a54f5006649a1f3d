// Whole bring-ups of the driver on the port driver and adapter models.
#include <gtest/gtest.h>

#include "jexi2o/requests/requests.h"
#include "tests/driver/rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

class TwoAdapters : public ::testing::TestWithParam<OsFlavour> {};

TEST_P(TwoAdapters, ComeUpWithTheirBusesAndDevices)
{
    DriverRig rig(GetParam());
    rig.Add(AdapterWithDisks(rig.Dir(), "a", 2, 3));
    rig.Add(AdapterWithDisks(rig.Dir(), "b", 2, 2));
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.Machine().AdapterCount(), 2u);
    const int disks[2] = {3, 2};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("adapter " + std::to_string(i));
        adapter::Adapter &model = rig.Model(i);
        HBA_EXTENSION *hba = rig.Extension(i);
        EXPECT_EQ(GlobalHbaList[i], hba);
        EXPECT_EQ(hba->AdapterNumber, i);
        EXPECT_EQ(model.IopState(), 0x08);
        EXPECT_EQ(hba->Flags & (HBA_ONLINE | HBA_CACHES_DATA | HBA_IOP_STATUS_READ | HBA_QUIESCE_ALLOWED),
                  HBA_ONLINE | HBA_CACHES_DATA | HBA_IOP_STATUS_READ | HBA_QUIESCE_ALLOWED);
        EXPECT_EQ(hba->Flags & HBA_OPTION_BITS, 0x00210000u);
        EXPECT_EQ(hba->HighestBus, 1u);
        EXPECT_EQ(hba->HighestTarget, 31u);
        EXPECT_EQ(hba->MaxSgElements, 58u);
        EXPECT_EQ(hba->ScratchSize, 32768u);
        EXPECT_NE(hba->BlinkSignature, nullptr);
        EXPECT_EQ(JexI2oBlinkLED(hba), 0u);
        for (ULONG p = 0; p < 2; ++p) {
            EXPECT_EQ(hba->Ports[p].Tid, model.PortTid(p)) << "port " << p;
            EXPECT_EQ(hba->Ports[p].Bus, p);
            EXPECT_EQ(hba->Ports[p].Target, 7u);
            // The port driver's bus scan after bring-up reached target 31 and
            // armed the rescan that bring-up had disarmed.
            EXPECT_EQ(hba->Ports[p].DeviceFlags, PORT_PRESENT | PORT_WIDE);
        }
        // Devices in LCT order from bus 0 target 0, skipping the adapter's id 7.
        ASSERT_EQ(hba->DeviceCount, static_cast<ULONG>(2 * disks[i]));
        std::vector<ULONG> tids;
        for (int p = 0; p < 2; ++p) {
            for (int d = 0; d < disks[i]; ++d) {
                tids.push_back(model.DeviceTid(model.Config().name + "-p" + std::to_string(p) + "-d" +
                                               std::to_string(d)));
            }
        }
        for (ULONG t = 0; t < tids.size(); ++t) {
            DEVICE_RECORD *device = JexI2oGetDevFromTable(hba, 0, t, 0);
            ASSERT_NE(device, nullptr) << "target " << t;
            EXPECT_EQ(device->Tid, tids[t]) << "target " << t;
            EXPECT_EQ(device->DeviceFlags, DEV_BLOCK_STORAGE | DEV_VALID | DEV_MAPPED);
        }
        // What the port driver was told.
        const PORT_CONFIGURATION_INFORMATION &port = rig.Machine().PortConfiguration(i);
        EXPECT_EQ(port.NumberOfBuses, 8);
        EXPECT_EQ(port.MaximumNumberOfTargets, 32);
        EXPECT_EQ(port.NumberOfPhysicalBreaks, 57u);
        EXPECT_TRUE(port.CachesData);
        EXPECT_TRUE(port.ScatterGather);
        EXPECT_TRUE(port.Master);
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(port.InitiatorBusId[b], 7) << "bus " << b;
        }
        // The configuration table and the final one after the PCI pass.
        EXPECT_EQ(rig.Trace(i).Count(0xA3), 2u);
        std::vector<std::uint8_t> table = model.SystemTable();
        ASSERT_EQ(table.size(), 528u);
        EXPECT_EQ(table[0], 2);
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(table[16 + 32 * e], 0x1B) << "entry " << e;
            EXPECT_EQ(table[16 + 32 * e + 10], 0x02) << "entry " << e;  // the state read before configuration
            const ULONG inbound = JexI2oGetUlong(&table[16 + 32 * e + 24]);
            EXPECT_EQ(inbound, rig.Extension(e)->PhysicalBase + 0x40) << "entry " << e;
        }
    }
    EXPECT_TRUE(rig.LoggedValues().empty()) << rig.Machine().Log().Format();
    ExpectNoFindings(rig.Machine());
}

// The same bring-up on the monotonic clock, with the firmware on its own
// thread: the waits are real, and the adapter still comes up whole.
TEST(RealTime, AnAdapterComesUp)
{
    DriverRig rig;
    rig.config.mode = scsiport::TimeMode::RealTime;
    adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), "a", 2, 2);
    config.async_io = true;
    config.io_threads = 2;
    rig.Add(config);
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.Machine().AdapterCount(), 1u);
    EXPECT_EQ(rig.Model(0).IopState(), 0x08);
    EXPECT_EQ(rig.Extension(0)->HighestBus, 1u);
    EXPECT_EQ(rig.Extension(0)->DeviceCount, 4u);
    EXPECT_TRUE(rig.LoggedValues().empty()) << rig.Machine().Log().Format();
    ExpectNoFindings(rig.Machine());
}

INSTANTIATE_TEST_SUITE_P(Flavours, TwoAdapters, ::testing::Values(OsFlavour::WindowsNt, OsFlavour::Windows9x),
                         FlavourName);

}  // namespace
}  // namespace jexi2o::test
