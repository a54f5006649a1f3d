#include "tests/driver-recovery/recovery_rig.h"

#include "jexi2o/bringup/bringup.h"

namespace jexi2o::test {
namespace {

std::function<void(HBA_EXTENSION *)> hook;

BOOLEAN HookStartIo(PVOID extension, PSCSI_REQUEST_BLOCK srb)
{
    if (srb->Function != SRB_FUNCTION_EXECUTE_SCSI || srb->Cdb[0] != 0xEE) {
        return JexI2oStartIo(extension, srb);
    }
    if (hook) {
        hook(static_cast<HBA_EXTENSION *>(extension));
    }
    srb->SrbStatus = SRB_STATUS_SUCCESS;
    ScsiPortNotification(RequestComplete, extension, srb);
    ScsiPortNotification(NextRequest, extension);
    return TRUE;
}

}  // namespace

ULONG RecordingClassEntry(ULONG event, PVOID context)
{
    ClassDriver *driver = static_cast<ClassDriver *>(context);
    driver->events.push_back(event);
    if (driver->machine != nullptr) {
        driver->times.push_back(driver->machine->Now());
    }
    return event == JEX_CLASS_MAY_RESET ? driver->may_reset : 0;
}

ULONG HookEntry(PVOID argument1, PVOID argument2)
{
    return jexi2o::test::RegisterWithStartIo(argument1, argument2, HookStartIo);
}

void Completions::Done(void *context, SCSI_REQUEST_BLOCK *srb)
{
    static_cast<Completions *>(context)->statuses[srb].push_back(srb->SrbStatus);
}

void RecoveryRig::SubmitRead(Request &read, void *buffer, Completions &done, std::uint8_t target, std::uint32_t lba,
                             ULONG timeout_seconds)
{
    MakeReadWrite(read, false, 0, target, lba, 1, buffer);
    read.srb.TimeOutValue = timeout_seconds;
    ASSERT_TRUE(Machine().Submit(0, &read.srb, Completions::Done, &done));
    Machine().RunFor(1'000'000);
}

void RecoveryRig::LoadOne(int ports, int disks)
{
    Add(AdapterWithDisks(Dir(), "a", ports, disks));
    ASSERT_EQ(Load(HookEntry), STATUS_SUCCESS);
}

void RecoveryRig::Run(std::function<void(HBA_EXTENSION *)> body, std::size_t adapter)
{
    hook = std::move(body);
    SCSI_REQUEST_BLOCK srb{};
    srb.Length = sizeof(srb);
    srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
    srb.CdbLength = 6;
    srb.Cdb[0] = 0xEE;
    srb.SrbFlags = SRB_FLAGS_NO_DATA_TRANSFER;
    srb.TimeOutValue = 600;
    EXPECT_EQ(Machine().Execute(adapter, &srb), SRB_STATUS_SUCCESS);
    hook = nullptr;
}

void RecoveryRig::Register(ClassDriver &driver, std::size_t adapter)
{
    Run(
        [&driver](HBA_EXTENSION *hba) {
            hba->ClassEntry = RecordingClassEntry;
            hba->ClassContext = &driver;
        },
        adapter);
}

void RecoveryRig::StartTimer(std::size_t adapter)
{
    Run(
        [](HBA_EXTENSION *hba) {
            hba->TimerInterval = JEX_TIMER_INTERVAL;
            ScsiPortNotification(RequestTimerCall, hba, JexI2oHwTimer, JEX_TIMER_INTERVAL);
        },
        adapter);
}

void RecoveryRig::StopTimer(std::size_t adapter)
{
    Run(
        [](HBA_EXTENSION *hba) {
            hba->TimerInterval = 0;
            ScsiPortNotification(RequestTimerCall, hba, JexI2oHwTimer, 0);
        },
        adapter);
}

std::vector<std::uint32_t> RecoveryRig::Targets(std::uint8_t function, std::size_t adapter)
{
    std::vector<std::uint32_t> targets;
    for (const adapter::TraceEvent &event : Trace(adapter).Events()) {
        if (event.kind == adapter::TraceEvent::Kind::MessageTaken && event.a == function) {
            targets.push_back(event.b);
        }
    }
    return targets;
}

}  // namespace jexi2o::test
