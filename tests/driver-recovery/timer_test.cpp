// The timer: every 30 s it looks for a blink code, resets an adapter that
// shows one at once and logs the code as the unique value; a signature byte
// other than 0xBC means no code.
#include "tests/driver-recovery/recovery_rig.h"

namespace jexi2o::test {
namespace {

constexpr scsiport::Nanoseconds kSecond = 1'000'000'000;

TEST(HwTimer, BlinkCodeFoundByTheTimer)
{
    RecoveryRig rig;
    rig.LoadOne(1, 2);
    ClassDriver driver;
    rig.Register(driver);
    rig.StartTimer();
    const std::size_t resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
    rig.Machine().RunFor(kSecond);
    rig.Model(0).StopWithBlinkCode(0x5A, false);
    rig.Machine().RunFor(27 * kSecond);
    EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET), resets_at_load) << "the timer ran before 30 s";
    rig.Machine().RunFor(3 * kSecond);
    EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET), resets_at_load + 1);
    EXPECT_EQ(rig.LoggedValues(), std::vector<std::uint32_t>{0x5A});
    // Event 1 without a preceding event 0 (event 2 is asked: nothing was in
    // flight).
    EXPECT_EQ(driver.events, (std::vector<ULONG>{2, 1}));
    rig.Run([](HBA_EXTENSION *hba) {
        EXPECT_EQ(JexI2oBlinkLED(hba), 0u);
        EXPECT_EQ(hba->Flags & (HBA_RESETTING | HBA_RESET_PENDING | HBA_BLINKING), 0u);
        EXPECT_NE(hba->DeviceTable[0][1], nullptr);
    });
    ExpectNoFindings(rig.Machine());
}

// While the fault persists the adapter is reset at every tick. Each failed
// re-initialisation waits 40 s for a status block that never shows a usable
// state, so the ticks come at 30 s, 100 s and 170 s.
TEST(HwTimer, PersistentBlinkIsResetAtEveryTick)
{
    RecoveryRig rig;
    rig.LoadOne(1, 1);
    rig.StartTimer();
    rig.Model(0).StopWithBlinkCode(0x21, true);
    rig.Machine().RunFor(215 * kSecond);
    EXPECT_EQ(rig.LoggedValues(), (std::vector<std::uint32_t>{0x21, 0x21, 0x21}));
    ExpectNoFindings(rig.Machine());
}

// The blink bytes as the driver holds them (a code and its signature byte
// taken from PCI configuration space): only the signature 0xBC shows a code.
TEST(HwTimer, SignatureByteDecidesWhetherACodeShows)
{
    struct Case {
        const char *name;
        UCHAR code;
        UCHAR signature;
        std::vector<std::uint32_t> logged;
    };
    const Case cases[] = {
        {"0xBC with code 0x5A", 0x5A, 0xBC, {0x5A}},
        {"0xBB with code 0x5A", 0x5A, 0xBB, {}},
        {"0xBC with code 0", 0x00, 0xBC, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryRig rig;
        rig.LoadOne(1, 1);
        const std::size_t resets_at_load = rig.Trace(0).Count(I2O_EXEC_IOP_RESET);
        rig.Run([&](HBA_EXTENSION *hba) {
            hba->FallbackBlink[0] = c.code;
            hba->FallbackBlink[1] = c.signature;
            hba->BlinkCode = &hba->FallbackBlink[0];
            hba->BlinkSignature = &hba->FallbackBlink[1];
        });
        rig.StartTimer();
        rig.Machine().RunFor(31 * kSecond);
        EXPECT_EQ(rig.LoggedValues(), c.logged);
        EXPECT_EQ(rig.Trace(0).Count(I2O_EXEC_IOP_RESET) - resets_at_load, c.logged.size());
        ExpectNoFindings(rig.Machine());
    }
}

}  // namespace
}  // namespace jexi2o::test
