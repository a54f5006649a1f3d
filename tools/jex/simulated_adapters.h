// Simulated adapters for the driver commands: the adapter models a
// configuration file describes, opened and placed in PCI slots of a port
// driver machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/adapter/adapter.h"
#include "platform/scsiport/machine.h"

namespace jex {

// Reads the configuration file at `path`, opens every adapter it lists and
// adds each to `config` in the next slot. False, with the reason printed as
// "jex COMMAND: ..." on standard error, when the file or an adapter is
// unusable.
bool OpenSimulatedAdapters(const char *command, const char *path,
                           std::vector<std::unique_ptr<adapter::Adapter>> *models, scsiport::MachineConfig *config);

}  // namespace jex
