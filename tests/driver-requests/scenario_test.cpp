// A driver lifetime on two adapters with four disks each: a mixed workload
// of reads and writes in flight together, a disk added at run time, and a
// management run over every control code, with the data verified in the
// images and no verifier finding.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver-requests/requests_rig.h"

namespace jexi2o::test {
namespace {

using scsiport::OsFlavour;

struct Pending {
    Request request;
    std::vector<std::uint8_t> data;
    bool done = false;
};

void Done(void *context, SCSI_REQUEST_BLOCK *)
{
    static_cast<Pending *>(context)->done = true;
}

std::uint8_t Pattern(std::size_t adapter, int disk, std::uint32_t lba, std::size_t i)
{
    return static_cast<std::uint8_t>(adapter * 31 + disk * 7 + lba * 3 + i);
}

struct Setting {
    OsFlavour os;
    scsiport::TimeMode mode;
};

class TwoAdaptersFourDisks : public ::testing::TestWithParam<Setting> {};

TEST_P(TwoAdaptersFourDisks, MixedWorkloadHotAddAndManagement)
{
    DriverRig rig(GetParam().os);
    rig.config.mode = GetParam().mode;
    rig.config.memory.run_pages = 2;
    for (const char *name : {"a", "b"}) {
        adapter::AdapterConfig config = AdapterWithDisks(rig.Dir(), name, 2, 2);
        for (adapter::PortConfig &port : config.ports) {
            for (adapter::DeviceConfig &disk : port.devices) {
                disk.blocks = 1024;
            }
        }
        rig.Add(config);
    }
    ASSERT_EQ(rig.Load(), STATUS_SUCCESS);
    ASSERT_EQ(rig.Machine().AdapterCount(), 2u);

    // Writes to every disk, all in flight at once, then reads of the same
    // blocks.
    const std::uint32_t lbas[] = {0, 17, 300};
    const std::uint16_t counts[] = {1, 24, 64};
    for (bool write : {true, false}) {
        std::vector<std::unique_ptr<Pending>> pending;
        for (std::size_t a = 0; a < 2; ++a) {
            for (int disk = 0; disk < 4; ++disk) {
                for (int k = 0; k < 3; ++k) {
                    auto p = std::make_unique<Pending>();
                    p->data.resize(counts[k] * 512u);
                    for (std::size_t i = 0; i < p->data.size(); ++i) {
                        p->data[i] = write ? Pattern(a, disk, lbas[k], i) : 0;
                    }
                    MakeReadWrite(p->request, write, 0, static_cast<std::uint8_t>(disk), lbas[k], counts[k],
                                  p->data.data());
                    ASSERT_TRUE(rig.Machine().Submit(a, &p->request.srb, Done, p.get()));
                    pending.push_back(std::move(p));
                }
            }
        }
        ASSERT_TRUE(rig.Machine().Drain());
        std::size_t n = 0;
        for (std::size_t a = 0; a < 2; ++a) {
            for (int disk = 0; disk < 4; ++disk) {
                for (int k = 0; k < 3; ++k, ++n) {
                    Pending &p = *pending[n];
                    SCOPED_TRACE("adapter " + std::to_string(a) + " disk " + std::to_string(disk) + " lba " +
                                 std::to_string(lbas[k]));
                    ASSERT_TRUE(p.done);
                    EXPECT_EQ(p.request.srb.SrbStatus, SRB_STATUS_SUCCESS);
                    for (std::size_t i = 0; i < p.data.size(); ++i) {
                        ASSERT_EQ(p.data[i], Pattern(a, disk, lbas[k], i)) << "byte " << i;
                    }
                    if (write) {
                        const std::string name = std::string(a == 0 ? "a" : "b") + "-p" + std::to_string(disk / 2) +
                                                 "-d" + std::to_string(disk % 2);
                        EXPECT_EQ(ImageBlocks(rig.Model(a), name, lbas[k], counts[k]), p.data);
                    }
                }
            }
        }
    }

    // A disk added to adapter 1 is found by the port driver's next scan and
    // serves I/O.
    adapter::DeviceConfig hot;
    hot.name = "hot";
    hot.image = rig.Dir() + "/hot.img";
    hot.blocks = 128;
    std::string error;
    ASSERT_NE(rig.Model(1).AddDevice(1, hot, false, &error), 0) << error;
    rig.Machine().Rescan(1);
    EXPECT_EQ(rig.Machine().Units(1).size(), 5u);
    std::vector<std::uint8_t> block(512, 0x5A);
    Request w;
    MakeReadWrite(w, true, 0, 4, 9, 1, block.data());
    EXPECT_EQ(rig.Machine().Execute(1, &w.srb), SRB_STATUS_SUCCESS);
    EXPECT_EQ(ImageBlocks(rig.Model(1), "hot", 9, 1), block);

    // Every control code on both adapters; the quiesce resets adapter 0 and
    // its disks answer afterwards.
    for (std::size_t a = 0; a < 2; ++a) {
        for (std::uint32_t code = 0; code <= 24; ++code) {
            SCOPED_TRACE("adapter " + std::to_string(a) + " code " + std::to_string(code));
            if (code == 2 || (code == 22 && a == 1)) {
                continue;  // the pass-through has its own tests; one quiesce is enough
            }
            Control c = MakeControl(code, 128, 0);
            if (code == 19 || code == 20 || code == 23) {
                std::memset(c.Data(), 0, 128);  // address 0/0/0, keep the record, default callback
            }
            const UCHAR status = rig.Machine().MiniportIoctl(a, c.buffer.data(), static_cast<ULONG>(c.buffer.size()));
            EXPECT_EQ(status, SRB_STATUS_SUCCESS);
            const bool done = code == 0 || code == 3 || code == 5 || (code >= 17 && code <= 23);
            EXPECT_EQ(c.Header().ReturnCode, done ? 0u : 11u);
        }
    }
    Request r;
    MakeReadWrite(r, false, 0, 0, 0, 1, block.data());
    EXPECT_EQ(rig.Machine().Execute(0, &r.srb), SRB_STATUS_SUCCESS);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(block[i], Pattern(0, 0, 0, i));
    }
    EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_SYS_QUIESCE), 1u);
    EXPECT_EQ(rig.LoggedValues(), std::vector<std::uint32_t>{});
    ExpectNoFindings(rig.Machine());
}

std::string SettingName(const ::testing::TestParamInfo<Setting> &param)
{
    return std::string(param.param.os == OsFlavour::WindowsNt ? "Nt" : "Win9x") +
           (param.param.mode == scsiport::TimeMode::RealTime ? "RealTime" : "Deterministic");
}

INSTANTIATE_TEST_SUITE_P(Settings, TwoAdaptersFourDisks,
                         ::testing::Values(Setting{OsFlavour::WindowsNt, scsiport::TimeMode::Deterministic},
                                           Setting{OsFlavour::Windows9x, scsiport::TimeMode::Deterministic},
                                           Setting{OsFlavour::WindowsNt, scsiport::TimeMode::RealTime},
                                           Setting{OsFlavour::Windows9x, scsiport::TimeMode::RealTime}),
                         SettingName);

}  // namespace
}  // namespace jexi2o::test
