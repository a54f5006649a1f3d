// The port driver's bus-reset callback: an HBA bus reset to the port's TID
// on the internal context and 2 s of stalls, FALSE when the internal
// context is taken or no frame is free, and an adapter reset instead when
// the firmware shows a blink code.
#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;

TEST(ResetBus, AnswersAsTheAdapterAllows)
{
    enum class Before { Nothing, InternalBusy, NoFreeFrame, Blink, BlinkPersistent };
    struct Case {
        const char *name;
        Before before;
        ULONG path;
        BOOLEAN result;
        std::size_t bus_resets;     // HBA bus reset messages the adapter took
        std::size_t iop_resets;     // ExecIopReset messages after the load
        std::vector<std::uint32_t> logged;
    };
    const Case cases[] = {
        {"healthy, bus 0", Before::Nothing, 0, TRUE, 1, 0, {}},
        {"healthy, bus 1", Before::Nothing, 1, TRUE, 1, 0, {}},
        {"internal context taken by a scan", Before::InternalBusy, 0, FALSE, 0, 0, {}},
        {"no free inbound frame", Before::NoFreeFrame, 0, FALSE, 0, 0, {}},
        {"blink code, reset works", Before::Blink, 0, TRUE, 0, 1, {0x5A}},
        {"blink code that survives the reset", Before::BlinkPersistent, 0, FALSE, 0, 1, {0x5A}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        rig.LoadOne(2, 1);
        const std::size_t iop_resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
        const std::size_t logged_at_load = rig.LoggedValues().size();
        adapter::Adapter &model = rig.Model(0);
        switch (c.before) {
        case Before::Nothing:
            break;
        case Before::InternalBusy:
            rig.Run([](HBA_EXTENSION *hba) { hba->Uncached->InternalBusy = 1; });
            break;
        case Before::NoFreeFrame: {
            adapter::FaultConfig fault;
            fault.kind = adapter::FaultConfig::Kind::NoFreeFrame;
            fault.count = 2;
            model.InjectFault(fault);
            break;
        }
        case Before::Blink:
        case Before::BlinkPersistent:
            model.StopWithBlinkCode(0x5A, c.before == Before::BlinkPersistent);
            break;
        }
        BOOLEAN result = 2;
        scsiport::Nanoseconds took = 0;
        ULONG busy_after_call = 9;
        rig.Run([&](HBA_EXTENSION *hba) {
            const scsiport::Nanoseconds start = rig.Machine().Now();
            result = JexI2oResetBus(hba, c.path);
            took = rig.Machine().Now() - start;
            busy_after_call = hba->Uncached->InternalBusy;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET).size(), c.bus_resets);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - iop_resets_at_load, c.iop_resets);
        std::vector<std::uint32_t> logged = rig.LoggedValues();
        logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(logged_at_load));
        EXPECT_EQ(logged, c.logged);
        if (c.bus_resets != 0) {
            EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET), std::vector<std::uint32_t>{model.PortTid(c.path)});
            EXPECT_GE(took, 2 * kSecond);
            EXPECT_EQ(busy_after_call, 1u) << "the internal context is held until the reply";
        }
        if (c.before == Before::InternalBusy) {
            rig.Run([](HBA_EXTENSION *hba) { hba->Uncached->InternalBusy = 0; });
        }
        // The reply (or the failed attempt) leaves the internal context free.
        rig.Machine().RunFor(kSecond / 10);
        rig.Run([](HBA_EXTENSION *hba) { EXPECT_EQ(hba->Uncached->InternalBusy, 0u); });
        ExpectNoFindings(rig.Machine());
    }
}

// A second bus reset while the first one's reply is outstanding finds the
// internal context taken.
TEST(ResetBus, SecondResetBeforeTheReplyIsRefused)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    rig.Run([](HBA_EXTENSION *hba) {
        EXPECT_EQ(JexI2oResetBus(hba, 0), TRUE);
        EXPECT_EQ(JexI2oResetBus(hba, 0), FALSE);
    });
    EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET).size(), 1u);
    rig.Machine().RunFor(kSecond / 10);  // the reply frees the internal context
    rig.Run([](HBA_EXTENSION *hba) { EXPECT_EQ(JexI2oResetBus(hba, 0), TRUE); });
    EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET).size(), 2u);
    ExpectNoFindings(rig.Machine());
}

// A call refused without sending anything leaves the requests on the bus as
// they were: the next call resets the bus, not the adapter, though a read
// whose reply is lost is in flight throughout. Once that bus reset was sent
// and answered, the read still in flight at the call after it ends in an
// adapter reset.
TEST(ResetBus, RefusedCallDoesNotCountAsABusReset)
{
    enum class Refused { None, InternalBusy, NoFreeFrame };
    struct Case {
        const char *name;
        Refused refused;
    };
    const Case cases[] = {
        {"first call refused: internal context taken", Refused::InternalBusy},
        {"first call refused: no free inbound frame", Refused::NoFreeFrame},
        {"no first call", Refused::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        rig.LoadOne(1, 2);
        const std::size_t iop_resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
        adapter::Adapter &model = rig.Model(0);
        adapter::FaultConfig drop;
        drop.kind = adapter::FaultConfig::Kind::DropReply;
        drop.function = I2O_PRIVATE_MESSAGE;
        drop.count = 1;
        model.InjectFault(drop);
        Completions done;
        Request read;
        std::vector<std::uint8_t> block(512);
        // Target 1: the calls below run in a request to target 0, which must
        // not wait behind the read.
        rig.SubmitRead(read, block.data(), done, 1);

        if (c.refused == Refused::NoFreeFrame) {
            adapter::FaultConfig fault;
            fault.kind = adapter::FaultConfig::Kind::NoFreeFrame;
            fault.count = 2;
            model.InjectFault(fault);
        }
        BOOLEAN first = 2;
        BOOLEAN second = 2;
        rig.Run([&](HBA_EXTENSION *hba) {
            if (c.refused == Refused::InternalBusy) {
                hba->Uncached->InternalBusy = 1;
            }
            if (c.refused != Refused::None) {
                first = JexI2oResetBus(hba, 0);
            }
            if (c.refused == Refused::InternalBusy) {
                hba->Uncached->InternalBusy = 0;
            }
            EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET).size(), 0u) << "the refused call sent a bus reset";
            second = JexI2oResetBus(hba, 0);
        });
        if (c.refused != Refused::None) {
            EXPECT_EQ(first, FALSE);
        }
        EXPECT_EQ(second, TRUE);
        EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET), std::vector<std::uint32_t>{model.PortTid(0)});
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - iop_resets_at_load, 0u) << "the adapter was reset instead";
        EXPECT_TRUE(done.statuses[&read.srb].empty());

        // The bus reset is answered; the read is not.
        rig.Machine().RunFor(kSecond / 10);
        BOOLEAN third = 2;
        rig.Run([&](HBA_EXTENSION *hba) { third = JexI2oResetBus(hba, 0); });
        EXPECT_EQ(third, TRUE);
        EXPECT_EQ(rig.Targets(I2O_HBA_BUS_RESET).size(), 1u);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - iop_resets_at_load, 1u);
        EXPECT_EQ(done.statuses[&read.srb], std::vector<UCHAR>{SRB_STATUS_BUS_RESET});
        ExpectNoFindings(rig.Machine());
    }
}

}  // namespace
}  // namespace jexi2o::test
