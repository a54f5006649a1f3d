// The boundary between the port driver stand-in and the hardware models it
// hosts (the adapter model in platform/adapter, and small fakes in tests).
//
// The port driver owns the machine: host physical memory (modelled in pages),
// the physical address map, the clock of the mode, interrupts and the
// serialisation of miniport callbacks. A hardware model owns its device: PCI
// configuration space, the memory ranges it decodes (BARs and, for the
// adapter BIOS, a legacy ROM range), its registers and its own work.
//
// Time. A model never sleeps and never reads a clock of its own. It is
// event-driven: the port driver calls RunDue(now) and the model does all the
// work that has fallen due by `now` (processing posted messages, writing
// replies, raising its interrupt), then says when its next work falls due.
//  - Deterministic mode: `now` is the port driver's virtual clock. The port
//    driver calls RunDue whenever the clock moves (a stall, an idle wait) and
//    again at the next due time, all on one thread, so a run is reproducible.
//  - Real-time mode: the port driver runs one thread per model that calls
//    RunDue with the monotonic clock, sleeping until the next due time or
//    until the model calls HostBus::WorkPending.
// In real-time mode register accesses come from the miniport's thread while
// RunDue runs on the model's thread: a model guards its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace scsiport {

// Nanoseconds on the clock of the mode (virtual or monotonic), from the
// start of the run.
using Nanoseconds = std::uint64_t;
inline constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();

// What a hardware model reaches of the host.
class HostBus {
public:
    virtual ~HostBus() = default;

    // Bus-master access to host physical memory. Returns false, and moves
    // nothing, when any byte of [phys, phys + length) is not host memory the
    // port driver handed out; the port driver records such an access.
    virtual bool DmaRead(std::uint64_t phys, void *buffer, std::size_t length) = 0;
    virtual bool DmaWrite(std::uint64_t phys, const void *buffer, std::size_t length) = 0;

    // A bus-master write whose data the model produces in place (a disk
    // read straight into the host's buffer, without a copy of its own):
    // calls fill(context, host, length) with the host memory that stands
    // for [phys, phys + length), which stays mapped until fill returns, and
    // returns what fill returned. Returns false without calling fill when
    // the range is not one piece of mapped host memory, or when the host
    // cannot lend it now; the model then moves the data with DmaWrite.
    // fill must not call back into the host bus. What fill wrote before it
    // returned false stays written.
    using DmaFillRoutine = bool (*)(void *context, std::uint8_t *host, std::size_t length);
    virtual bool DmaFill(std::uint64_t phys, std::size_t length, DmaFillRoutine fill, void *context)
    {
        (void)phys;
        (void)length;
        (void)fill;
        (void)context;
        return false;
    }

    // The clock of the mode.
    virtual Nanoseconds Now() const = 0;

    // The model's interrupt output may have changed; the port driver reads
    // PciFunction::InterruptAsserted again. Safe to call when nothing changed.
    virtual void InterruptChanged() = 0;

    // The model has work due sooner than it last said (a doorbell was
    // written, an asynchronous disk I/O finished): call RunDue soon.
    virtual void WorkPending() = 0;
};

// One memory range a model decodes.
struct MemoryRange {
    enum class Kind {
        Bar,        // a PCI base address register; `base` is where it was placed
        LegacyRom,  // a fixed range of the ISA BIOS area (0xC0000 to 0xFFFFF)
    };
    Kind kind;
    std::uint64_t base;
    std::uint32_t length;
};

// A PCI function as the port driver sees it.
class PciFunction {
public:
    virtual ~PciFunction() = default;

    // Called once before any other call; `bus` stays valid until Detach, or
    // until the model is destroyed when its bus never detaches it.
    virtual void Attach(HostBus *bus) = 0;
    // The bus goes away (the machine shuts down, its threads already
    // stopped): once this returns, no thread of the model calls the bus
    // again, and the host makes no further call on the model.
    virtual void Detach() {}

    // Configuration space, 256 bytes. Reads and writes past the end are cut;
    // each returns the number of bytes moved.
    virtual std::uint32_t ConfigRead(std::uint32_t offset, void *buffer, std::uint32_t length) = 0;
    virtual std::uint32_t ConfigWrite(std::uint32_t offset, const void *buffer,
                                      std::uint32_t length) = 0;

    // The memory ranges the function decodes, in a fixed order.
    virtual std::size_t RangeCount() const = 0;
    virtual MemoryRange Range(std::size_t index) const = 0;

    // Register and memory access inside range `index`, at `offset` from its
    // base. An access outside the range reads all ones and writes nothing. A
    // BAR decodes only while the Command register's memory space bit is set.
    virtual std::uint8_t Read8(std::size_t index, std::uint32_t offset) = 0;
    virtual std::uint16_t Read16(std::size_t index, std::uint32_t offset) = 0;
    virtual std::uint32_t Read32(std::size_t index, std::uint32_t offset) = 0;
    virtual void Write8(std::size_t index, std::uint32_t offset, std::uint8_t value) = 0;
    virtual void Write16(std::size_t index, std::uint32_t offset, std::uint16_t value) = 0;
    virtual void Write32(std::size_t index, std::uint32_t offset, std::uint32_t value) = 0;

    // The level of the function's interrupt output (level-triggered).
    virtual bool InterruptAsserted() const = 0;

    // Does the work that has fallen due by `now`; returns when the next work
    // falls due, or kNever when the model waits for the host.
    virtual Nanoseconds RunDue(Nanoseconds now) = 0;
    // RunDue, unless another thread is inside the model just then: false,
    // with nothing done here, when one is; the model then sees to it that
    // the work is done all the same, by that thread or by asking for its
    // own (WorkPending). A run does the work that falls due while it goes
    // on too, so that `next` is work for later (or work another thread
    // made due after the run looked, and told with WorkPending). The port
    // driver calls it where it would rather not wait (a model that cannot
    // tell just runs).
    virtual bool TryRunDue(Nanoseconds now, Nanoseconds *next)
    {
        *next = RunDue(now);
        return true;
    }
    // After a TryRunDue that ran: does the work the run left for the
    // calling thread to do with no lock held (the model's own and the port
    // driver's), and hands its results back to the model; true when there
    // was any, and the caller then runs the model again to finish it.
    virtual bool RunCallerWork() { return false; }
};

}  // namespace scsiport
