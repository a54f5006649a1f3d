// The C runtime's clock: the machine's fixed time when its settings give
// one (tests and scenarios set the install date that way), else the host
// clock; local time in the machine's zone.
#include <ctime>

#include "platform/win32/kernel32/crt.h"
#include "platform/win32/machine/machine.h"

namespace {

thread_local tm gLocalTime;

}  // namespace

__time64_t _time64(__time64_t *out)
{
    win32::Machine *m = win32::CurrentMachine();
    const __time64_t now = (m != nullptr && m->Settings().fixedTime) ? *m->Settings().fixedTime
                                                                     : static_cast<__time64_t>(std::time(nullptr));
    if (out != nullptr) *out = now;
    return now;
}

void win32::LocalTimeParts(__time64_t time, tm &parts)
{
    Machine *m = CurrentMachine();
    const std::time_t local = static_cast<std::time_t>(time + (m != nullptr ? m->Settings().utcOffsetMinutes * 60 : 0));
    parts = tm{};
    gmtime_r(&local, &parts);
    parts.tm_isdst = 0;
}

tm *_localtime64(const __time64_t *time)
{
    if (time == nullptr || *time < 0) return nullptr;
    win32::LocalTimeParts(*time, gLocalTime);
    return &gLocalTime;
}
