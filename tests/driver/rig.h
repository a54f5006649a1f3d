// The rig of the driver's scenario tests: adapter models in a temporary
// folder, a port driver machine hosting them, and the driver loaded on it
// (its globals reset first, as a fresh system start would have them).
// Each adapter's firmware trace is kept so tests can assert on the messages
// the adapter received.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jexi2o/bringup/bringup.h"
#include "platform/adapter/adapter.h"
#include "platform/scsiport/machine.h"
#include "tests/support/temp_dir.h"

namespace jexi2o::test {

// Records the firmware trace of one adapter.
class TraceLog : public adapter::TraceSink {
public:
    void Trace(const adapter::TraceEvent &event) override;
    std::vector<adapter::TraceEvent> Events() const;
    // The functions of the messages the firmware took, in order.
    std::vector<std::uint8_t> Functions() const;
    std::size_t Count(std::uint8_t function) const;

private:
    mutable std::mutex mutex_;
    std::vector<adapter::TraceEvent> events_;
};

// An adapter with `ports` ports of `disks` disks each, images in `dir`.
adapter::AdapterConfig AdapterWithDisks(const std::string &dir, const std::string &name, int ports, int disks);

class DriverRig {
public:
    explicit DriverRig(scsiport::OsFlavour os = scsiport::OsFlavour::WindowsNt);

    // Adds an adapter in the next PCI slot; returns its index.
    std::size_t Add(const adapter::AdapterConfig &config, bool bios_only = false, std::uint16_t command = 0x0006);
    // Builds the machine and loads the driver (or a test's own entry point
    // that registers the driver's callbacks); returns the entry's status.
    ULONG Load(scsiport::DriverEntryRoutine entry = DriverEntry);

    adapter::Adapter &Model(std::size_t i) { return *models_[i]; }
    TraceLog &Trace(std::size_t i) { return *traces_[i]; }
    scsiport::Machine &Machine() { return *machine_; }
    const std::string &Dir() const { return dir_.path(); }
    // The extension of the port driver's adapter `i`.
    HBA_EXTENSION *Extension(std::size_t i);
    // A disk of `blocks` blocks (image `name`.img in Dir()) added behind
    // port 0 of adapter `i` while it runs, as hot-plugged: it shows after a
    // device scan. Returns its TID; fails the test (0) when refused.
    std::uint16_t AddDisk(std::size_t i, const std::string &name, std::uint64_t blocks = 64);
    // The unique values the driver logged, in order.
    std::vector<std::uint32_t> LoggedValues() const;

    scsiport::MachineConfig config;

private:
    jex::test::TempDir dir_;
    std::vector<std::unique_ptr<adapter::Adapter>> models_;
    std::vector<std::unique_ptr<TraceLog>> traces_;
    std::unique_ptr<scsiport::Machine> machine_;
};

// Test names of the two flavours ("Nt", "Win9x").
std::string FlavourName(const ::testing::TestParamInfo<scsiport::OsFlavour> &flavour);

// Expects no verifier finding.
void ExpectNoFindings(scsiport::Machine &machine);

// Registers the driver for the PCI bus as its entry point does, but with
// `startIo` as the StartIo callback, so that a test can run its own code with
// the adapter serialised. Returns ScsiPortInitialize's status.
ULONG RegisterWithStartIo(PVOID argument1, PVOID argument2, PHW_STARTIO startIo);

}  // namespace jexi2o::test
