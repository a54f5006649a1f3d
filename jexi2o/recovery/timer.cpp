// The adapter's timer. StartIo starts it with the first request it completes
// itself (or a deferred adapter reset does, when that comes first); it then
// runs every 30 s, every 1 s while a deferred reset waits, and never stops.
// Each call carries out a deferred reset once nothing is in flight and the
// class driver agrees, or after 30 ticks in any case, and resets at once an
// adapter whose firmware shows a blink code. Called by the port driver with
// the adapter serialised.
#include "jexi2o/bringup/bringup.h"
#include "jexi2o/recovery/recovery.h"

VOID NTAPI JexI2oHwTimer(PVOID DeviceExtension)
{
    HBA_EXTENSION *adapter = static_cast<HBA_EXTENSION *>(DeviceExtension);
    if ((adapter->Flags & HBA_ONLINE) != 0 &&
        ((adapter->Flags & HBA_RESET_PENDING) != 0 || JexI2oBlinkLED(adapter) != 0)) {
        const bool now =
            (adapter->ActiveCount == 0 && adapter->ClassEntry(JEX_CLASS_MAY_RESET, adapter->ClassContext) == 0) ||
            adapter->TimerTicks >= JEX_TIMER_RESET_TICKS || JexI2oBlinkLED(adapter) != 0;
        if (now) {
            JexI2oDoResetAdapter(adapter);
            adapter->Flags &= ~HBA_RESETTING;
            ScsiPortNotification(NextRequest, adapter);
            adapter->ClassEntry(JEX_CLASS_RESET_DONE, adapter->ClassContext);
            adapter->TimerInterval = JEX_TIMER_INTERVAL;
        } else {
            adapter->TimerTicks += 1;
        }
    }
    ScsiPortNotification(RequestTimerCall, adapter, static_cast<PHW_TIMER>(JexI2oHwTimer),
                         adapter->TimerInterval);
}
