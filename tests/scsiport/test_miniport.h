// A small miniport for the port driver's tests, written against the
// miniport interface as a real one is. Its behaviour is set through one
// global TestDriver record; a test sets it up before loading the miniport.
//
// Requests by CDB opcode:
//   0x00 TEST UNIT READY   completes at once (the bare request path)
//   0x12 INQUIRY           a disk at target 0, LUN 0; selection timeout elsewhere
//   0x28 READ(10)          through the fake hardware: doorbell, interrupt, completion;
//                          with a data buffer, its runs are DMA'd with 0xA5
//   0x01                   completes BUSY `busy_count` times, then succeeds
//   0x02                   never completes (the physical address of its data
//                          buffer, if any, is recorded)
//   0x03                   CallEnableInterrupts; its routine completes the request and
//                          asks CallDisableInterrupts
//   0x06                   CallDisableInterrupts alone, and completes the request
//   0x05                   as READ(10); its interrupt then rings the doorbell again and
//                          polls the hardware with stalls of 0 microseconds until that
//                          work is done (at most a million polls): success if it was
//   0xF1..0xF9             the faults of TestFault
// SRB_FUNCTION_IO_CONTROL with signature "TESTIOCT": ReturnCode = ControlCode + 1.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/scsiport/machine.h"
#include "platform/scsiport/miniport.h"

namespace scsiport::test {

inline constexpr std::uint16_t kTestVendor = 0x1234;
inline constexpr std::uint16_t kTestDevice = 0x5678;

enum TestOpcode : std::uint8_t {
    kOpReady = 0x00,
    kOpBusy = 0x01,
    kOpNever = 0x02,
    kOpInterruptsOff = 0x03,
    kOpDisableRoutineOnly = 0x06,
    kOpNeverHoldingQueue = 0x04,  // never completed, and no NextRequest either
    kOpPollInInterrupt = 0x05,
    kOpInquiry = 0x12,
    kOpRead = 0x28,
    kOpCompleteTwice = 0xF1,
    kOpCompleteUnknown = 0xF2,
    kOpTranslateOutside = 0xF3,
    kOpTouchSrbAfter = 0xF4,
    kOpInvalidStatus = 0xF5,
    kOpNestedWait = 0xF6,
    kOpBadLuNotification = 0xF7,
    kOpTouchExtensionAfter = 0xF8,
    kOpBusDataOutside = 0xF9,  // ScsiPortGetBusData from StartIo: ERROR unless refused
};

struct TestDriver {
    // Registration.
    bool register_isa = false;
    // Between the registrations DriverEntry asks for the physical address of
    // adapter 0's uncached extension and reads its status register.
    bool use_between = false;
    std::uint32_t between_phys = 0;
    std::uint32_t between_status = 0xEEEEEEEE;
    std::uint32_t uncached_want = 32768;    // first size asked; falls back by 2048 to 8192
    // HwFindAdapter call (0-based) that answers NOT_FOUND, and the Again it leaves.
    int not_found_call = -1;
    bool again_after_not_found = false;
    // ISA pass: the window the miniport knows of itself (0: none).
    std::uint32_t isa_window = 0;
    std::uint8_t buses = 1;
    std::uint8_t targets = 2;
    // Behaviour.
    std::uint32_t timer_us = 0;          // armed in HwInitialize, re-armed by the timer
    bool timer_rearm = false;
    bool one_reply_per_interrupt = false;
    bool never_claim_interrupt = false;
    bool next_lu_after_post = true;      // else NextRequest after posting
    std::uint32_t busy_count = 0;
    bool dma = true;
    bool reset_completes = true;         // HwResetBus completes the bus's requests
    bool reset_asks_next = true;         // HwResetBus asks for the next request
    Machine *machine = nullptr;          // for the nested-wait fault

    // What happened.
    int find_calls = 0;
    std::vector<INTERFACE_TYPE> find_types;
    std::vector<std::uint64_t> find_windows;
    std::vector<std::uint32_t> uncached_granted;  // per found adapter
    std::vector<std::uint32_t> uncached_refused;  // sizes refused, in order
    int initialize_calls = 0;
    int interrupt_calls = 0;
    std::vector<std::thread::id> interrupt_threads;  // per HwInterrupt call
    int reset_calls = 0;
    std::vector<ULONG> reset_paths;
    std::vector<Nanoseconds> timer_times;
    std::vector<std::uint32_t> dma_runs;          // runs per DMA'd request
    int busy_seen = 0;
    std::vector<std::uint64_t> never_phys;        // data buffers of requests never completed
    std::vector<std::uint32_t> polls_needed;      // per interrupt poll, the limit when never done
    int shutdowns = 0;
    int active = 0;                               // callbacks running now
    int overlap_seen = 0;
    std::vector<std::string> sequence;            // "StartIo 0x28", "Interrupt", ...
    Machine *clock_of = nullptr;                  // for timer_times
};

// The record the test miniport reads; reset by ResetTestDriver.
extern TestDriver g_test;
void ResetTestDriver();

ULONG TestDriverEntry(PVOID Argument1, PVOID Argument2);

// Registration with the test ids for PCI and no callbacks; `ids` holds the
// two id texts and must outlive the ScsiPortInitialize call.
struct TestIds {
    char vendor[5] = "1234";
    char device[5] = "5678";
};
HW_INITIALIZATION_DATA TestRegistration(TestIds &ids);

// An SRB for `opcode` at path/target/lun 0 with no data.
SCSI_REQUEST_BLOCK MakeSrb(std::uint8_t opcode, ULONG timeout_seconds = 10);

}  // namespace scsiport::test
