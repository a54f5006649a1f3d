// The adapter model: one PCI function with an I2O message unit in its memory
// window, the IOP firmware behind it, its disks, its option ROM and fault
// injection. It implements scsiport::PciFunction; the port driver (or a
// test's small host bus) calls RunDue to let the firmware work.
//
// Firmware flow. The host takes a free inbound frame by reading the inbound
// queue port, writes a message into it and posts its MFA back. After the
// message latency the firmware copies the message into a request slot,
// frees the frame (unless it answers with a failed-message reply, which
// preserves it for the host) and dispatches on function and target: the
// executive (TID 0), a bus adapter port or a device. A reply is written by
// DMA into a reply frame the host lent and gave back, and posted on the
// outbound queue; interrupt status bit 3 shows that replies wait, and the
// interrupt output follows it unless the mask register's bit 3 is set.
//
// Modes. With `async_io` off (deterministic virtual time) disk I/O happens
// inside RunDue at the modelled disk latency, and RunDue works one step at
// a time in a fixed order, so that a run is the same for the same seed.
// With it on (real time) block I/O runs on worker threads and RunDue
// finishes it when it completes; RunDue then works in passes, each taking
// every due message, finished job and waiting reply under one hold of
// their locks, and answers a small read the page cache holds itself.
//
// Locking. Register access (host thread), RunDue (firmware thread), the
// control calls below and I/O completions may come from different threads.
// Two locks guard the model: the firmware lock (its state, slots, tables,
// devices) and, inside it, the queue lock of the message unit (the inbound
// and outbound FIFOs, frame ownership, the mask and interrupt state). A
// register access takes only the queue lock, so the host never waits for a
// firmware step, just as the FIFOs of a real message unit are hardware.
// Lock order: firmware lock, then queue lock. InterruptAsserted reads an
// atomic, and the host bus's InterruptChanged and WorkPending are called
// with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/adapter/answer_hook.h"
#include "platform/adapter/config.h"
#include "platform/adapter/disk_io.h"
#include "platform/adapter/i2o.h"
#include "platform/adapter/scsi_disk.h"
#include "platform/adapter/sgl.h"
#include "platform/adapter/spin_mutex.h"
#include "platform/scsiport/hardware.h"

namespace adapter {

// What the firmware did, for a person debugging and for tests.
struct TraceEvent {
    enum class Kind {
        FramePosted,    // a = MFA
        BadPost,        // a = value written to the inbound queue that is no frame of the host's
        MessageTaken,   // a = function, b = target TID
        FailedMessage,  // a = failure code, b = preserved MFA
        ReplyPosted,    // a = function, b = reply frame address
        ReplyDropped,   // a = function
        BadReturn,      // a = value written to the outbound queue that is no reply frame
        DmaRefused,     // a = low 32 bits of the address
        StateChanged,   // a = new IOP state
        BlinkStop,      // a = blink code
        FaultFired,     // a = fault kind (FaultConfig::Kind)
        LctChanged,     // a = change indicator
    };
    Kind kind;
    std::uint64_t time;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

class TraceSink {
  public:
    virtual ~TraceSink() = default;
    virtual void Trace(const TraceEvent &event) = 0;  // called with a lock of the model held
};

struct AdapterStats {
    std::uint64_t messages = 0;
    std::uint64_t replies = 0;
    std::uint64_t failed_messages = 0;
    std::uint64_t dma_refused = 0;
    std::uint64_t disk_jobs = 0;  // disk operations handed to the I/O workers
};

class Adapter : public scsiport::PciFunction {
  public:
    explicit Adapter(AdapterConfig config);
    ~Adapter() override;

    // Validates the description and opens the disk images (creating missing
    // ones sparse). Call once; returns an empty text when the adapter is
    // ready for Attach, else what is wrong.
    std::string Open();

    // PciFunction.
    void Attach(scsiport::HostBus *bus) override;
    void Detach() override;
    std::uint32_t ConfigRead(std::uint32_t offset, void *buffer, std::uint32_t length) override;
    std::uint32_t ConfigWrite(std::uint32_t offset, const void *buffer,
                              std::uint32_t length) override;
    std::size_t RangeCount() const override;
    scsiport::MemoryRange Range(std::size_t index) const override;
    std::uint8_t Read8(std::size_t index, std::uint32_t offset) override;
    std::uint16_t Read16(std::size_t index, std::uint32_t offset) override;
    std::uint32_t Read32(std::size_t index, std::uint32_t offset) override;
    void Write8(std::size_t index, std::uint32_t offset, std::uint8_t value) override;
    void Write16(std::size_t index, std::uint32_t offset, std::uint16_t value) override;
    void Write32(std::size_t index, std::uint32_t offset, std::uint32_t value) override;
    bool InterruptAsserted() const override { return interrupt_.load(); }
    scsiport::Nanoseconds RunDue(scsiport::Nanoseconds now) override;
    bool TryRunDue(scsiport::Nanoseconds now, scsiport::Nanoseconds *next) override;
    bool RunCallerWork() override;

    // Run-time control; each is safe from any thread.
    // Adds a device behind port `port`; it enters the LCT at the next bus
    // scan of that port (or at once when `visible`). Returns its TID, or 0
    // with `error` set.
    std::uint16_t AddDevice(std::uint32_t port, const DeviceConfig &device, bool visible,
                            std::string *error);
    bool RemoveDevice(std::uint16_t tid);
    bool ClaimDevice(std::uint16_t tid, std::uint16_t user_tid);
    void StopWithBlinkCode(std::uint8_t code, bool persistent);
    void PowerLoss();
    void InjectFault(const FaultConfig &fault);
    void SetTraceSink(TraceSink *sink);
    // Lets `hook` change what the host reads (null: the firmware's own
    // answers). Set before Open, in deterministic mode; not owned.
    void SetAnswerHook(AnswerHook *hook) { answers_ = hook; }

    // Inspection.
    std::uint8_t IopState();
    std::vector<std::uint8_t> SystemTable();  // the last system table read from the host; empty before
    std::uint32_t LctChangeIndicator();
    std::uint16_t DeviceTid(const std::string &name);  // 0 when unknown
    std::uint16_t PortTid(std::uint32_t port);         // 0 when unknown
    DiskImage *Disk(std::uint16_t tid);                // null when unknown
    AdapterStats Stats();
    const AdapterConfig &Config() const { return config_; }

  private:
    struct Port {
        PortConfig config;
        std::uint16_t tid;
    };
    struct Device {
        DeviceConfig config;
        std::uint16_t tid = 0;
        std::uint32_t port = 0;
        std::uint16_t user_tid = kTidUnclaimed;
        enum class Presence { Absent, Added, Visible } presence = Presence::Absent;
        std::uint32_t change_indicator = 0;
        ScsiDisk disk;
    };
    struct Slot;
    struct Event;
    struct FaultState;
    enum class FrameOwner : std::uint8_t { Firmware, Host, Posted };

    // Everything below runs with mutex_ held.
    // adapter.cpp: register dispatch, queues, the RunDue loop.
    // Runs passes with `lock` (on mutex_) held and lets go of it; returns
    // when work falls due next (`host_run`: a host thread's run, see
    // TryRunDue, which also takes the messages that fell due while it went
    // on, so that it leaves only work for later behind).
    scsiport::Nanoseconds RunDueLocked(scsiport::Nanoseconds now, std::unique_lock<SpinMutex> &lock,
                                       bool host_run);
    bool RunIfFree(scsiport::Nanoseconds now, scsiport::Nanoseconds *next, bool host_run);
    // A posted message is due by `when` and a slot is free for it.
    bool PostedDueBy(std::uint64_t when);
    void RunAgainIfAsked(scsiport::Nanoseconds *next, bool host_run);
    std::uint32_t ReadRegister(std::uint32_t offset);               // queue lock held
    void WriteRegister(std::uint32_t offset, std::uint32_t value);  // queue lock held
    bool WindowDecodes() const;
    void Schedule(std::uint64_t due, int kind, std::uint32_t slot, std::uint64_t arg);
    bool RunOnce(std::uint64_t now);   // deterministic mode: one step
    bool RunBatch(std::uint64_t now);  // real-time mode: one pass
    Event PopEvent();
    void RunEvent(const Event &e);
    void UpdateInterrupt();  // queue lock held
    std::size_t FrameHash(std::uint32_t address) const;
    std::int32_t FindReplyFrame(std::uint32_t address) const;  // queue lock held; -1 when unknown
    void ForgetReplyFrames();                                  // queue lock held
    void Trace(TraceEvent::Kind kind, std::uint32_t a = 0, std::uint32_t b = 0);
    void Answer(AnswerPoint point, void *bytes, std::size_t length)
    {
        if (answers_ && length > 0)
            answers_->Answer(point, static_cast<std::uint8_t *>(bytes), length);
    }
    // answer_hook.cpp: the reply of `s` through the hook; the bytes to write.
    std::size_t AnswerReplyFrame(Slot &s);
    // A register read through the hook: the queue ports and the interrupt
    // status; other registers answer as they are.
    std::uint32_t AnswerRegister(std::uint32_t offset, std::uint32_t value)
    {
        switch (offset) {
        case i2o::kRegInboundQueue: return AnswerWord(AnswerPoint::InboundQueueRead, value);
        case i2o::kRegOutboundQueue: return AnswerWord(AnswerPoint::OutboundQueueRead, value);
        case i2o::kRegInterruptStatus: return AnswerWord(AnswerPoint::InterruptStatusRead, value);
        default: return value;
        }
    }
    // A value read by the host through the hook, as little-endian bytes.
    std::uint32_t AnswerWord(AnswerPoint point, std::uint32_t value)
    {
        if (!answers_)
            return value;
        std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16),
                             static_cast<std::uint8_t>(value >> 24)};
        answers_->Answer(point, b, sizeof b);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    void TraceAt(std::uint64_t time, TraceEvent::Kind kind, std::uint32_t a = 0,
                 std::uint32_t b = 0);
    void TakeNotifications(bool *irq, bool *work);  // queue lock not held
    void WriteStatusArea();
    void SetState(std::uint8_t state);
    void ResetIop(bool power_on);
    std::uint32_t AllocSlot();
    void FreeSlot(std::uint32_t index);
    void AbandonSlots();
    bool Dma(bool to_host, std::uint64_t phys, void *data, std::size_t length);

    // dispatch.cpp: taking messages, replies and failed-message replies.
    void ReleaseFrame(std::uint32_t mfa);
    void FreeFrameLocked(std::uint32_t mfa);  // queue lock held
    void FlushReleasedFrames();
    void FreeReleasedLocked();  // queue lock held
    void TakeMessage(std::uint32_t mfa);
    void Dispatch(std::uint32_t slot);
    void FailMessage(std::uint32_t slot, std::uint8_t severity, std::uint8_t code);
    void BeginReply(Slot &s, std::uint32_t words, std::uint8_t req_status, std::uint16_t detail);
    void QueueReply(std::uint32_t slot);
    bool PostReplies();  // true when it posted one
    Device *FindDevice(std::uint16_t tid, bool visible_only);
    int FindPort(std::uint16_t tid) const;

    // executive.cpp: the executive's messages.
    void ExecIopReset(std::uint32_t slot);
    void ExecStatusGet(std::uint32_t slot);
    void ExecOutboundInit(std::uint32_t slot);
    void FinishOutboundInit(std::uint64_t status_address);
    void ExecSysTabSet(std::uint32_t slot);
    void ExecSysEnable(std::uint32_t slot);
    void ExecSysQuiesce(std::uint32_t slot);
    void ExecHrtGet(std::uint32_t slot);
    void ExecLctNotify(std::uint32_t slot);
    void AnswerLctNotify(std::uint32_t slot);
    void LctChanged();
    void UtilParamsGet(std::uint32_t slot);
    // Writes `length` bytes (cut to the buffer) into the buffer of `list`
    // that starts at element `first`; `written` gets the bytes written.
    bool WriteBuffer(const SgList &list, std::size_t first, const std::uint8_t *data,
                     std::uint32_t length, std::uint32_t *written);

    // bus_control.cpp: bus scan, bus reset, device reset, abort.
    void HbaBusScan(std::uint32_t slot, int port);
    void HbaBusReset(std::uint32_t slot, int port);
    void ScsiDeviceReset(std::uint32_t slot, Device *device);
    void ScsiScbAbort(std::uint32_t slot, Device *device);
    void TerminateRequests(int port, Device *device, std::uint8_t hba_status);

    // scsi_execute.cpp: the private SCSI execute message.
    void ScsiExecute(std::uint32_t slot, Device *device);
    void ScsiReply(std::uint32_t slot, std::uint8_t hba, std::uint8_t scsi,
                   std::uint32_t transferred, const Sense *sense);
    bool SglDma(bool to_host, Slot &s, std::uint64_t offset, std::uint8_t *data,
                std::size_t length);
    void StartBlockIo(std::uint32_t slot);
    void RunBlockIoSync(std::uint32_t slot);
    void SubmitChunk(std::uint32_t slot);
    void SubmitToWorkers(const DiskJob &job);  // counted in disk_jobs
    bool SmallRead(const DiskJob &job) const;
    bool ReadCachedToHost(Slot &s, const DiskJob &job, std::uint64_t phys);
    void ChunkDone(std::uint32_t slot, const DiskResult &result);
    void FinishBlockIo(std::uint32_t slot, const DiskResult *error);

    // iop_target.cpp: SCSI commands to the IOP itself.
    ScsiPlan IopScsiCommand(const std::uint8_t *cdb, std::uint32_t length, std::uint8_t *out);

    // faults.cpp.
    void ArmFault(std::uint32_t index);
    void FireAction(const FaultConfig &fault);
    const FaultConfig *TakeFault(FaultConfig::Kind kind, std::uint8_t function);
    void CountMessageForFaults();

    // pci_config.cpp.
    void InitConfigSpace();
    void WriteConfigByte(std::uint32_t offset, std::uint8_t value);
    void ShowBlinkInConfig();

    AdapterConfig config_;
    scsiport::HostBus *bus_ = nullptr;
    // Each on a cache line of its own: the host polls the interrupt level
    // and takes the queue lock for every register access, while the firmware
    // lock is the firmware thread's alone.
    alignas(64) SpinMutex mutex_;
    // A host thread found the firmware running on another and left its
    // work to it (TryRunDue); a run is inside the firmware lock.
    alignas(64) std::atomic<bool> again_{false};
    std::atomic<bool> running_{false};
    alignas(64) SpinMutex queue_mutex_;
    alignas(64) std::atomic<bool> interrupt_{false};
    // Set under the queue lock, acted on after it; the interrupt flag is
    // atomic so that RunDue can see without the lock that it has none.
    std::atomic<bool> notify_interrupt_{false};
    bool notify_work_ = false;  // queue lock
    std::atomic<TraceSink *> trace_{nullptr};
    AnswerHook *answers_ = nullptr;
    std::uint64_t now_ = 0;  // time of the work being done
    AdapterStats stats_;

    // PCI configuration space and the decoded ranges.
    std::uint8_t config_space_[256] = {};
    std::atomic<bool> decodes_{false};  // Command register bit 1, readable without the lock
    std::uint32_t bar0_ = 0;
    std::vector<std::uint8_t> rom_;

    // The window's memory (status area and inbound frames).
    std::vector<std::uint8_t> window_;
    std::uint32_t frame_bytes_ = 0;

    // Message unit: everything from here to the IOP's state is guarded by
    // the queue lock.
    std::uint32_t no_free_frames_ = 0;  // armed NoFreeFrame fault: empty reads left
    std::uint32_t interrupt_mask_ = i2o::kInterruptReply;
    std::vector<std::uint32_t> inbound_free_;  // ring of MFAs
    std::size_t inbound_free_head_ = 0, inbound_free_count_ = 0;
    struct Posted {
        std::uint32_t mfa;
        std::uint64_t due;
    };
    std::vector<Posted> inbound_posted_;  // ring
    std::size_t inbound_posted_head_ = 0, inbound_posted_count_ = 0;
    std::atomic<std::size_t> inbound_waiting_{
        0};  // inbound_posted_count_, readable without the lock
    std::vector<FrameOwner> frame_owner_;
    // Reply frames the host lent: address and whether the host gave it back.
    struct ReplyFrame {
        std::uint32_t address;
        bool free;
    };
    std::vector<ReplyFrame> reply_frames_;
    std::vector<std::uint32_t> reply_frame_table_;  // see FindReplyFrame
    std::vector<std::uint32_t> outbound_free_;  // ring of indexes into reply_frames_
    std::size_t outbound_free_head_ = 0, outbound_free_count_ = 0;
    bool replies_wait_for_frame_ = false;  // the last look found replies and no frame
    std::vector<std::uint32_t> outbound_posted_;  // ring of addresses
    std::size_t outbound_posted_head_ = 0, outbound_posted_count_ = 0;
    std::vector<std::uint32_t> reply_queue_;  // ring of slots waiting for a reply frame
    std::size_t reply_queue_head_ = 0, reply_queue_count_ = 0;
    std::uint32_t spurious_status_ = 0;

    // IOP.
    std::uint8_t state_ = i2o::kStateInitializing;
    bool outbound_ready_ = false;
    bool stopped_ = false;
    bool stop_persistent_ = false;
    std::uint8_t blink_code_ = 0;
    std::uint32_t host_page_size_ = 0;
    std::uint32_t outbound_frame_words_ = 0;
    std::vector<std::uint8_t> system_table_;

    // Topology.
    std::vector<Port> ports_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::uint16_t next_tid_ = 0x020;
    std::uint32_t lct_indicator_ = 1;
    std::vector<std::uint32_t> lct_waiters_;  // slots of ExecLctNotify waiting for a change

    // Work.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::uint32_t> free_slots_;
    std::vector<Event> events_;  // heap
    std::uint64_t event_seq_ = 0;
    std::unique_ptr<DiskIo> io_;
    std::uint32_t io_outstanding_ = 0;  // jobs submitted to io_ and not taken back
    // A real-time pass: frames it released and replies it queued wait for
    // its end, so that each costs no hold of the queue lock of its own.
    bool in_batch_ = false;
    // The pass is a host thread's run, which waits for its request anyway:
    // a small cached read is then done at once, and any other read is left
    // to that thread (caller_jobs_).
    bool host_pass_ = false;
    std::vector<DiskJob> completions_;  // taken from io_ per pass
    // Reads a host thread's pass left for that thread (RunCallerWork), and
    // their results, taken by the next pass as a worker's.
    std::vector<DiskJob> caller_jobs_;
    std::atomic<std::size_t> caller_waiting_{0};  // caller_jobs_.size(), readable without the lock
    std::vector<DiskJob> caller_done_;
    // Small reads of the firmware thread's pass, read from the page cache
    // together (a polling worker taking a share) once the pass has taken
    // its messages; pass_run_ and pass_answered_ are the round being read.
    std::vector<DiskJob> pass_jobs_;
    std::vector<DiskJob> pass_run_;
    std::vector<std::uint8_t> pass_answered_;
    std::vector<std::uint32_t> taken_;  // MFAs taken per pass
    std::size_t taken_count_ = 0;
    std::vector<std::uint32_t> released_;
    std::size_t released_count_ = 0;

    // Faults.
    std::vector<FaultState> faults_;
    std::uint64_t rng_ = 0;
    std::uint64_t messages_taken_ = 0;
};

}  // namespace adapter
