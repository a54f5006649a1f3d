// The hosted stack: the adapters of a configuration file, the port driver
// stand-in in real-time mode, the driver brought up on it, and every disk its
// bus scan found, ready for block I/O from many threads at once.
//
//   hosting::DiskHost host;
//   std::string error = host.Start("adapters.toml");   // empty: up
//   for (const hosting::Export &e : host.Exports()) ... // "a0b0t0", size
//   host.Read(host.Exports()[0], buffer, 4096, 0);      // 0 or an errno
//   host.Stop();
//
// Every block request becomes SRBs (READ(10)/WRITE(10), or the 16-byte forms
// past 2 TiB) handed to the port driver's asynchronous submission, so as many
// requests reach the driver at once as callers wait on the host. A request
// the driver completes BUSY or BUS_RESET, or that times out, is sent again a
// bounded number of times, as the Windows disk class driver does, within a
// bounded time; any other
// failure becomes an errno, with the SRB status and the sense data in the
// message the logger is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hosting {

// One disk the port driver's bus scan found, served as one export.
struct Export {
    std::string name;           // "a0b0t0": adapter, bus (path id), target
    std::size_t adapter = 0;    // port driver adapter index
    std::uint8_t path_id = 0;
    std::uint8_t target_id = 0;
    std::uint8_t lun = 0;
    std::uint64_t blocks = 0;       // from READ CAPACITY
    std::uint32_t block_size = 0;   // bytes, from READ CAPACITY
    std::string description;        // INQUIRY vendor, product and revision
    bool fua = true;                // the adapter forces unit access on request
};

struct HostOptions {
    bool win9x = false;  // bring the driver up in the Windows 95/98 flavour
    // Block requests sent again after BUSY, BUS_RESET or a timeout, at most
    // this many times and only within twice their timeout of the first try.
    std::uint32_t retries = 8;
    // Seconds the port driver gives a block request before it times it out
    // (and resets the bus).
    std::uint32_t timeout_seconds = 30;
    // Where errors and the sense data of failed requests go (one line each).
    std::function<void(const std::string &)> log;
};

// What a request of the management channel returns: the SRB status and the
// buffer as the driver left it.
struct ControlAnswer {
    std::uint8_t srb_status = 0;
    std::vector<std::uint8_t> buffer;
};

class DiskHost {
public:
    DiskHost();
    ~DiskHost();
    DiskHost(const DiskHost &) = delete;
    DiskHost &operator=(const DiskHost &) = delete;

    // Loads the configuration, opens the adapters' disk images, brings the
    // driver up and finds the exports. Call once; returns an empty text when
    // the driver is up (with or without disks), else what failed.
    std::string Start(const std::string &config_path, HostOptions options = {});

    const std::vector<Export> &Exports() const;
    // The export called `name`, or the first one for an empty name; null
    // when there is none.
    const Export *Find(const std::string &name) const;
    std::size_t AdapterCount() const;

    // Block I/O; each returns 0 or an errno (EIO, EINVAL, EPERM, ENOSPC).
    // Offsets and counts are in bytes; a read may be unaligned, a write must
    // cover whole blocks (EINVAL otherwise). `fua` writes through the
    // adapter's cache.
    int Read(const Export &disk, void *buffer, std::uint32_t count, std::uint64_t offset);
    int Write(const Export &disk, const void *buffer, std::uint32_t count, std::uint64_t offset, bool fua);
    // SRB_FUNCTION_FLUSH to the disk: the driver sends SYNCHRONIZE CACHE.
    int Flush(const Export &disk);

    // An IOCTL_SCSI_MINIPORT request to adapter `adapter`; `buffer` starts
    // with the SRB_IO_CONTROL header. False when the adapter does not exist.
    bool Control(std::size_t adapter, std::vector<std::uint8_t> buffer, ControlAnswer *answer);
    // The port driver's event log, one entry a line.
    std::string EventLog() const;
    // Blocks held in the write cache of the disk behind `disk` (0 when the
    // adapter has no such disk or no cache).
    std::uint32_t VolatileBlocks(const Export &disk);
    // The most reads and writes that were with the driver at once (each as
    // many SRBs as its size takes).
    std::uint32_t MostInFlight() const;

    // Drains, sends SHUTDOWN to the disks (the driver flushes them) and
    // stops the threads; the verifier's findings, if any, are logged.
    // Idempotent; the destructor calls it.
    void Stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace hosting
