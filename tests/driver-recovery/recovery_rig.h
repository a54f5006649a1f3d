// What the recovery tests share: the driver loaded with a StartIo that runs
// a case's code inside the adapter's callback (a request with the vendor
// opcode 0xEE) and hands every other request to the driver's own StartIo; a
// class driver that records the events it is given; and small views of the
// adapter's firmware trace.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "jexi2o/recovery/recovery.h"
#include "jexi2o/requests/requests.h"
#include "tests/driver-requests/requests_rig.h"
#include "tests/driver/rig.h"

namespace jexi2o::test {

// A class driver: records every event and answers event 2 with `may_reset`
// (0 lets the reset go ahead).
struct ClassDriver {
    std::vector<ULONG> events;
    ULONG may_reset = 0;
    scsiport::Machine *machine = nullptr;  // when set, the time of each event is kept
    std::vector<scsiport::Nanoseconds> times;
};
ULONG RecordingClassEntry(ULONG event, PVOID context);

// The completions of submitted requests, by record: each must come once.
struct Completions {
    std::map<SCSI_REQUEST_BLOCK *, std::vector<UCHAR>> statuses;
    static void Done(void *context, SCSI_REQUEST_BLOCK *srb);
};

// The driver with a StartIo hook (see above).
ULONG HookEntry(PVOID argument1, PVOID argument2);

class RecoveryRig : public DriverRig {
public:
    using DriverRig::DriverRig;
    // Adapter 0 with `ports` ports of `disks` disks, loaded through HookEntry.
    void LoadOne(int ports = 1, int disks = 2);
    // Runs `body` inside StartIo of adapter `adapter`.
    void Run(std::function<void(HBA_EXTENSION *)> body, std::size_t adapter = 0);
    // Registers `driver` as adapter `adapter`'s class driver.
    void Register(ClassDriver &driver, std::size_t adapter = 0);
    // Starts adapter `adapter`'s timer as StartIo's first own completion does.
    void StartTimer(std::size_t adapter = 0);
    // Cancels adapter `adapter`'s timer and forgets its interval, as before
    // StartIo ever completed a request itself.
    void StopTimer(std::size_t adapter = 0);
    // Hands a read of one block at `lba` of bus 0 `target` into `buffer` to
    // the port driver and lets it reach the adapter; it stays in flight
    // until its reply.
    void SubmitRead(Request &read, void *buffer, Completions &done, std::uint8_t target = 0, std::uint32_t lba = 0,
                    ULONG timeout_seconds = 1000);
    // Messages of `function` the firmware of adapter `adapter` took, by
    // target TID.
    std::vector<std::uint32_t> Targets(std::uint8_t function, std::size_t adapter = 0);
};

}  // namespace jexi2o::test
