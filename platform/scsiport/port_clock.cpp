// Time and the two modes.
//
// Deterministic: one thread, a virtual clock. The machine moves the clock
// only when nothing is ready to run (to the next due time of a model, timer,
// retry or timeout tick) or when a miniport stalls; hardware models run what
// falls due whenever the clock has moved. Where several adapters are ready at
// once the order comes from the seed, so a run is the same for the same seed.
//
// Real time: the monotonic clock. Each hosted function has a thread that
// calls RunDue and sleeps until its next due time or a WorkPending; each
// adapter has a service thread that takes the adapter's lock for interrupts,
// timers, retries and timeouts. After work both poll their wake-up for a
// short while before they sleep (wakeup.h), since the next doorbell, disk
// completion or interrupt edge usually comes within microseconds and a
// sleep and wake-up costs tens.
//
// An interrupt the hardware raises on its own thread is taken right there
// when the adapter's lock is free, as a real interrupt is taken on the
// processor it reaches: HwInterrupt runs on the function's thread, and so
// do the completion routines of what it completed when they are quick; slow
// ones (they wake a waiting thread, say) are left to the service thread, so
// that they run beside the hardware instead of in its way. The
// lock is only tried, never waited for (its holder may be waiting for this
// very hardware); when it is busy, or other work follows, the service
// thread takes the interrupt as before. While threads that wait for the
// adapter's completions poll for them (Machine::BeginPolling), neither
// thread takes its interrupts: the pollers do, and so do the adapter's
// other waiters (Execute, Drain). HwInterrupt and the completions then run
// on the processor that submitted and waits, and the request's records
// stay in its cache instead of crossing to the hardware's thread and back.
//
// With submitter_runs_hardware, the work a submission's doorbells ask of
// the hardware runs on the submitting thread too: StartIo's doorbell does
// not wake the function's thread; after StartIo, still holding the
// adapter's lock, the submission runs the hardware itself (TryRunDue: when
// another thread is inside the hardware just then, the model leaves the
// work to that thread or asks for its own) and takes the interrupt that
// run raises, as it takes one its StartIo raised. A request the hardware
// answers at once, a cached read say, is so complete when the submission
// returns: no thread was woken for it and none had to wake the submitter,
// which on a busy machine costs more than the request. Running it under
// the lock makes the submissions of many threads take their turns whole
// (each runs its own request) instead of handing requests to whichever of
// them is inside the hardware. A submitter that keeps many requests in
// flight on one thread is better served the other way, the hardware's
// thread working beside it, hence the choice.
//
// Since a callback can now run on a function's thread, and any thread can
// be held up behind one, a stall lets due hardware work run on the
// stalling thread, so that a callback polling the hardware always sees it
// move. A stall busy-waits on the clock.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/scsiport/port_state.h"

namespace scsiport {

namespace {

constexpr int kStormLimit = 1000;        // unclaimed interrupt calls in a row
constexpr int kInterruptBurst = 64;      // calls per service round
constexpr int kStuckLimit = 20000;       // idle rounds at a past due time before a wait ends

// The hosted function whose own thread this is (real time), or null.
thread_local HostedFunction *tls_function = nullptr;
// The adapter a real-time submission on this thread holds the lock of.
thread_local Adapter *tls_submitting = nullptr;
// Real time: the hosted function whose doorbells a submission on this thread
// runs itself (tls_rang: one rang).
thread_local HostedFunction *tls_ringing = nullptr;
thread_local bool tls_rang = false;

// Interrupt delivery; lock held, no callback active.
bool ServiceInterrupt(Adapter &adapter)
{
    HostedFunction *function = adapter.function;
    if (function == nullptr || adapter.init.HwInterrupt == nullptr || adapter.storm >= kStormLimit) {
        return false;
    }
    MachineState &machine = *adapter.machine;
    PciFunction *hw = function->slot.hardware;
    const bool latched = adapter.config.InterruptMode == Latched;
    bool progress = false;
    for (int i = 0; i < kInterruptBurst; ++i) {
        const bool level = hw->InterruptAsserted();
        const bool rising = level && !function->last_level;
        function->last_level = level;
        if (!level || (latched && !rising)) {
            break;
        }
        BOOLEAN claimed = FALSE;
        machine.Record(adapter, TraceEvent::Kind::Interrupt, 0, 0);
        Call(adapter, Callback::Interrupt, [&] { claimed = adapter.init.HwInterrupt(adapter.extension.data); });
        progress = true;
        if (claimed) {
            adapter.storm = 0;
        } else if (++adapter.storm >= kStormLimit) {
            machine.Report(&adapter, Violation::InterruptStorm, nullptr,
                           "the interrupt stays asserted and HwInterrupt does not claim it; delivery stopped");
            break;
        }
        if (latched) {
            break;
        }
        if (!machine.Deterministic()) {
            // Let the hardware's thread catch up before the level is read again.
            function->last_level = hw->InterruptAsserted();
        }
    }
    return progress;
}

Nanoseconds AdapterDue(const Adapter &adapter)
{
    if (adapter.interrupts_routine != nullptr) {
        return adapter.machine->Now();
    }
    Nanoseconds due = adapter.timer_due;
    if (!adapter.running.Empty() && adapter.next_tick < due) {
        due = adapter.next_tick;
    }
    for (const Slot *slot = adapter.waiting.head; slot != nullptr; slot = slot->next) {
        due = slot->retry_at < due ? slot->retry_at : due;
    }
    // A reset hold still running ends with work to start.
    if (!adapter.queue.Empty() && adapter.ready && adapter.hold_until > adapter.machine->Now() &&
        adapter.hold_until < due) {
        due = adapter.hold_until;
    }
    return due;
}

Nanoseconds NextDue(MachineState &machine)
{
    Nanoseconds due = kNever;
    for (auto &function : machine.functions) {
        const Nanoseconds d = function->due.load();
        due = d < due ? d : due;
    }
    for (auto &adapter : machine.adapters) {
        if (adapter->initialized) {
            const Nanoseconds d = AdapterDue(*adapter);
            due = d < due ? d : due;
        }
    }
    return due;
}

// How long a real-time thread polls for new work after doing some before it
// sleeps: longer than the usual gap between a doorbell and the next, or a
// disk job and its reply, and short enough that an idle machine is asleep
// at once.
constexpr std::chrono::nanoseconds kSpin{200'000};

std::chrono::steady_clock::time_point WallTime(const MachineState &machine, Nanoseconds at)
{
    if (at >= static_cast<Nanoseconds>(std::chrono::nanoseconds::max().count()) -
                  static_cast<Nanoseconds>(machine.epoch.time_since_epoch().count())) {
        return std::chrono::steady_clock::time_point::max();
    }
    return machine.epoch + std::chrono::nanoseconds(at);
}

}  // namespace

namespace {

// What handing completions over to the service thread costs, roughly
// (nanoseconds): completion routines that take longer on average are
// handed over by the hardware's thread.
constexpr std::uint32_t kHandOverNs = 600;

// Real time, on the function's own thread: takes the interrupt here if the
// adapter's lock is free. True when nothing is left for the service thread.
bool TakeInterruptHere(Adapter &adapter)
{
    if (OwnedByMe(adapter) || !adapter.lock.try_lock()) {
        return false;
    }
    adapter.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    bool handled = false;
    if (adapter.initialized && !adapter.interrupts_off && adapter.interrupts_routine == nullptr) {
        ServiceInterrupt(adapter);
        // Requests the completions let start, timers a callback set and an
        // interrupt still asserted after a full burst are the service
        // thread's: StartIo may wait for this thread's hardware.
        handled = adapter.queue.Empty() && adapter.waiting.Empty() && !adapter.timer_changed &&
                  !adapter.function->slot.hardware->InterruptAsserted();
    }
    Release(adapter);
    // Quick completion routines run here at once; slow ones on the service
    // thread, beside the hardware. The lock is only polled here, never
    // blocked on: a callback that took it in between (a reset, say) may
    // poll this very hardware for seconds.
    if (adapter.delivery_ns.load(std::memory_order_relaxed) < kHandOverNs) {
        DeliverCompletions(adapter, false, false);
    }
    return handled && adapter.undelivered.load(std::memory_order_acquire) == 0;
}

}  // namespace

void TakeInterruptInSubmission(Adapter &adapter)
{
    if (!adapter.interrupts_off && adapter.interrupts_routine == nullptr &&
        adapter.function != nullptr && adapter.function->slot.hardware->InterruptAsserted()) {
        ServiceInterrupt(adapter);
    }
}

SubmissionScope::SubmissionScope(Adapter &adapter) : previous_(tls_submitting)
{
    tls_submitting = &adapter;
}

SubmissionScope::~SubmissionScope()
{
    tls_submitting = previous_;
}

void HostedFunction::InterruptChanged()
{
    if (machine->Deterministic()) {
        return;
    }
    Adapter *owner = adapter.load();
    if (owner == nullptr) {
        return;
    }
    // A level interrupt that is no longer asserted needs nobody (its next
    // rise is told again); an edge is the service thread's to see.
    if (owner->config.InterruptMode != Latched && !slot.hardware->InterruptAsserted()) {
        return;
    }
    if (OwnedByMe(*owner)) {
        if (tls_submitting == owner) {
            return;  // the submission looks at the interrupt before it lets go
        }
    } else {
        // Pairs with EndPolling: a poller that is leaving either sees this
        // interrupt or is seen here still polling (the model's level is a
        // sequentially consistent atomic or lies behind a lock).
        if (owner->pollers.load() > 0) {
            return;  // a thread that waits for the completions takes it
        }
        if (tls_function == this && TakeInterruptHere(*owner)) {
            return;
        }
    }
    WakeAdapter(*owner);
}

bool PollAdapter(Adapter &adapter)
{
    bool progress = false;
    HostedFunction *function = adapter.function;
    if (function != nullptr && function->slot.hardware->InterruptAsserted() && !OwnedByMe(adapter) &&
        adapter.lock.try_lock()) {
        adapter.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        // Taken as a submission takes the interrupt its own StartIo raised;
        // what the completions let start starts here too. An interrupts
        // routine to call, and timers, are the service thread's; while the
        // interrupts stay switched off nobody takes them.
        bool wake = adapter.interrupts_routine != nullptr;
        if (adapter.initialized && !adapter.interrupts_off && adapter.interrupts_routine == nullptr) {
            SubmissionScope scope(adapter);
            progress = ServiceInterrupt(adapter);
            StartRequests(adapter);
            TakeInterruptInSubmission(adapter);
            wake = !adapter.queue.Empty() || !adapter.waiting.Empty() || adapter.timer_changed;
            adapter.timer_changed = false;
        }
        if (wake) {
            WakeAdapter(adapter);
        }
        ReleaseAndDeliver(adapter);
    }
    if (adapter.undelivered.load(std::memory_order_acquire) != 0) {
        DeliverCompletions(adapter, false, false);
        progress = true;
    }
    return progress;
}

DoorbellScope::DoorbellScope(Adapter &adapter, bool on) : previous_(tls_ringing), previous_rang_(tls_rang)
{
    tls_ringing = on ? adapter.function : nullptr;
    tls_rang = false;
}

DoorbellScope::~DoorbellScope()
{
    tls_ringing = previous_;
    tls_rang = previous_rang_;
}

bool DoorbellScope::Rang() const
{
    return tls_rang;
}

void RunRungHardware(Adapter &adapter)
{
    HostedFunction *function = adapter.function;
    if (function == nullptr) {
        return;
    }
    Nanoseconds next = kNever;
    if (!function->slot.hardware->TryRunDue(adapter.machine->Now(), &next)) {
        return;  // another thread is running it, and the model sees to the work
    }
    // Work for later is the function's thread's to keep the time of.
    function->due.store(next);
    if (next != kNever) {
        function->wakeup.Signal();
    }
}

void BeginPolling(Adapter &adapter)
{
    adapter.pollers.fetch_add(1);
}

void EndPolling(Adapter &adapter)
{
    adapter.pollers.fetch_sub(1);
    // Pairs with InterruptChanged: either the hardware's thread saw this
    // thread still polling and left the interrupt to it, or this look sees
    // the interrupt. One left untaken (or completions left undelivered) is
    // the service thread's now.
    if ((adapter.function != nullptr && adapter.function->slot.hardware->InterruptAsserted()) ||
        adapter.undelivered.load(std::memory_order_acquire) != 0) {
        WakeAdapter(adapter);
    }
}

void HostedFunction::WorkPending()
{
    // Due now, also for a deferred doorbell: a StartIo that stalls while it
    // polls the hardware has it run in the stall.
    due.store(0);
    if (tls_ringing == this) {
        tls_rang = true;  // the submission runs it when its StartIo is done
        return;
    }
    if (!machine->Deterministic()) {
        wakeup.Signal();
    }
}

void RunModels(MachineState &machine)
{
    if (!machine.Deterministic()) {
        return;
    }
    for (auto &function : machine.functions) {
        for (int round = 0; round < 64; ++round) {
            const Nanoseconds now = machine.Now();
            if (function->due.load() > now) {
                break;
            }
            function->due.store(function->slot.hardware->RunDue(now));
        }
    }
}

void Stall(MachineState &machine, Nanoseconds duration)
{
    if (machine.Deterministic()) {
        machine.virtual_now.fetch_add(duration);
        RunModels(machine);
        return;
    }
    const Nanoseconds until = machine.Now() + duration;
    if (HostedFunction *own = tls_function) {
        // A callback on a function's thread: the hardware of that thread
        // runs only here while it stalls, at its due times and whenever it
        // says it has work.
        auto stop = [&] { return machine.stopping.load(std::memory_order_relaxed); };
        for (;;) {
            RunDueHardwareHere(machine);
            if (machine.Now() >= until || stop()) {
                break;
            }
            const Nanoseconds due = own->due.load();
            if (own->wakeup.Wait(WallTime(machine, due < until ? due : until), kSpin, false, stop)) {
                // A WorkPending taken here may have had its due time
                // overwritten by the run just before: the next look runs
                // the hardware whatever its due time says.
                own->due.store(0);
            }
        }
        // The thread's own loop stores the due time its run computed before
        // this callback, and may have lost its wake-up to the wait above:
        // it looks again.
        own->wakeup.Signal();
        return;
    }
    if (duration > 200'000) {
        std::this_thread::sleep_until(WallTime(machine, until - 100'000));
    }
    // Due hardware runs at least once in every stall: a thread preempted
    // past the end of its stall (or of its sleep) on a busy machine would
    // otherwise poll hardware that never moves, however long it polls.
    for (;;) {
        const bool ran = RunDueHardwareHere(machine);
        if (machine.Now() >= until) {
            return;
        }
        if (!ran) {
            std::this_thread::yield();
        }
    }
}

bool RunDueHardwareHere(MachineState &machine)
{
    if (machine.Deterministic()) {
        return false;
    }
    bool ran = false;
    for (auto &function : machine.functions) {
        const Nanoseconds now = machine.Now();
        if (function->due.load() > now) {
            continue;
        }
        function->due.store(function->slot.hardware->RunDue(now));
        // Its own thread may sleep until a later time than the one just
        // stored: it looks again.
        if (function.get() != tls_function) {
            function->wakeup.Signal();
        }
        ran = true;
    }
    return ran;
}

bool ServiceAdapter(Adapter &adapter)
{
    if (!adapter.initialized) {
        return false;
    }
    if (!Acquire(adapter, "the port driver's service of the adapter")) {
        return false;
    }
    MachineState &machine = *adapter.machine;
    bool progress = false;
    if (adapter.interrupts_routine != nullptr) {
        PHW_TIMER routine = adapter.interrupts_routine;
        const bool enable = adapter.interrupts_enable_after;
        adapter.interrupts_routine = nullptr;
        Call(adapter, Callback::InterruptsCallback, [&] { routine(adapter.extension.data); });
        if (enable) {
            adapter.interrupts_off = false;
        }
        progress = true;
    }
    // An adapter with pollers has its interrupts taken by them (see
    // Machine::BeginPolling).
    if (!adapter.interrupts_off && adapter.pollers.load(std::memory_order_relaxed) == 0) {
        progress = ServiceInterrupt(adapter) || progress;
    }
    if (adapter.timer != nullptr && adapter.timer_due <= machine.Now()) {
        PHW_TIMER routine = adapter.timer;
        adapter.timer = nullptr;
        adapter.timer_due = kNever;
        machine.Record(adapter, TraceEvent::Kind::Timer, 0, 0);
        Call(adapter, Callback::Timer, [&] { routine(adapter.extension.data); });
        progress = true;
    }
    MoveDueRetries(adapter);
    CheckTimeouts(adapter);
    if (!adapter.interrupts_off) {
        progress = StartRequests(adapter) || progress;
    }
    progress = progress || !adapter.deliveries.empty();
    Release(adapter);
    DeliverCompletions(adapter, true);
    return progress;
}

bool PumpUntil(MachineState &machine, bool (*done)(void *), void *context, Nanoseconds deadline)
{
    for (auto &adapter : machine.adapters) {
        if (OwnedByMe(*adapter)) {
            machine.Report(adapter.get(), Violation::CallbackOverlap, nullptr,
                           "a wait for requests from inside a callback of the adapter");
            return done(context);
        }
    }
    if (!machine.Deterministic()) {
        while (!done(context)) {
            if (machine.Now() >= deadline) {
                return false;
            }
            // The interrupts of an adapter with pollers are left to them,
            // and this wait may be one of them waiting.
            bool polled = false;
            for (auto &adapter : machine.adapters) {
                if (adapter->pollers.load(std::memory_order_relaxed) > 0) {
                    polled = PollAdapter(*adapter) || polled;
                }
            }
            if (!polled) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
        return true;
    }
    int stuck = 0;  // rounds without progress at a due time already reached
    for (;;) {
        if (done(context)) {
            return true;
        }
        RunModels(machine);
        bool progress = false;
        const std::size_t count = machine.adapters.size();
        const std::size_t first = count > 1 ? machine.Random() % count : 0;
        for (std::size_t i = 0; i < count; ++i) {
            progress = ServiceAdapter(*machine.adapters[(first + i) % count]) || progress;
        }
        if (progress) {
            stuck = 0;
            continue;
        }
        Nanoseconds next = NextDue(machine);
        const Nanoseconds now = machine.Now();
        if (next == kNever || next > deadline) {
            if (deadline != kNever && deadline > now) {
                machine.virtual_now.store(deadline);
                RunModels(machine);
                continue;  // the last round at the deadline
            }
            return done(context);
        }
        if (next <= now) {
            if (++stuck > kStuckLimit) {
                machine.Report(nullptr, Violation::WorkNeverEnds, nullptr,
                               "work keeps falling due without anything happening; the wait ends");
                return done(context);
            }
        } else {
            stuck = 0;
        }
        machine.virtual_now.store(next > now ? next : now + 1);
    }
}

void WakeAdapter(Adapter &adapter)
{
    adapter.wakeup.Signal();
}

namespace {

// Names the calling thread ("jex fn 0:3", "jex service 1") so that a
// profile or a debugger tells the port driver's threads apart; Linux keeps
// 15 characters of it.
template <typename... Numbers>
void NameThread(const char *format, Numbers... numbers)
{
    char name[16];
    std::snprintf(name, sizeof name, format, static_cast<unsigned>(numbers)...);
    pthread_setname_np(pthread_self(), name);
}

}  // namespace

void StartFunctionThread(MachineState &machine, HostedFunction &function)
{
    function.thread = std::thread([&machine, &function] {
        NameThread("jex fn %u:%u", function.slot.bus, function.slot.device);
        CurrentScope scope(&machine);
        tls_function = &function;
        bool woken = true;
        auto stop = [&] { return machine.stopping.load(std::memory_order_relaxed); };
        while (!stop()) {
            // A WorkPending during RunDue is not lost: it leaves the flag set,
            // and RunDue runs again whatever the due time it returned.
            const Nanoseconds now = machine.Now();
            const bool ran = woken || function.due.load() <= now;
            if (ran) {
                function.due.store(function.slot.hardware->RunDue(now));
            }
            woken = function.wakeup.Wait(WallTime(machine, function.due.load()), kSpin, ran, stop);
        }
    });
}

void StartThreads(MachineState &machine, Adapter &adapter)
{
    adapter.service = std::thread([&machine, &adapter] {
        NameThread("jex service %u", adapter.number);
        CurrentScope scope(&machine);
        auto stop = [&] { return machine.stopping.load(std::memory_order_relaxed); };
        Nanoseconds last_work = machine.Now();
        while (!stop()) {
            if (adapter.undelivered.load(std::memory_order_acquire) != 0) {
                // Completions an interrupt taken elsewhere made: delivered
                // without the adapter's callbacks.
                DeliverCompletions(adapter);
                last_work = machine.Now();
                continue;
            }
            if (ServiceAdapter(adapter)) {
                last_work = machine.Now();
                continue;
            }
            Nanoseconds due;
            {
                std::lock_guard<ShortLock> state(adapter.lock);
                due = AdapterDue(adapter);
            }
            // Interrupt levels are also polled, at 1 ms, should a change be
            // missed. Spinning follows only work of the last spin period, so
            // the poll of an idle adapter does not spin.
            const Nanoseconds now = machine.Now();
            const Nanoseconds poll = now + 1'000'000;
            due = due < poll ? due : poll;
            const bool recent = now - last_work < static_cast<Nanoseconds>(kSpin.count());
            adapter.wakeup.Wait(WallTime(machine, due), kSpin, recent, stop);
        }
    });
}

void StopThreads(MachineState &machine)
{
    machine.stopping.store(true);
    for (auto &adapter : machine.adapters) {
        adapter->wakeup.Kick();
        if (adapter->service.joinable()) {
            adapter->service.join();
        }
    }
    for (auto &function : machine.functions) {
        function->wakeup.Kick();
        if (function->thread.joinable()) {
            function->thread.join();
        }
    }
}

}  // namespace scsiport
