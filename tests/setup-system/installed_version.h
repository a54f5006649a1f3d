// A version of JEX Vandrel installed on a test machine as setup leaves it:
// its files, its history record, App Paths, the program group, and with
// the options the communications engine keys, the SNMP agent and, on the
// NT kinds, the services and JEX_NT.INI.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/programs/progman.h"
#include "tests/setup-engine/setup_machine.h"

namespace jex::test {

struct VersionOptions {
    std::string directory;
    char subRevision = '1';  // signed as 2.3<subRevision>
    bool comm = false;
    bool snmp = false;
    bool readMe = false;  // README.TXT (group item) and READ.ME beside the program
};

// Installs `options` with the installer's own operations; `gSetup.ddeInstance`
// must be a DDE client instance. The SNMP service (NT) or agent key (95/98)
// is made first, so that no warning box is shown.
void InstallVersion(SetupMachine &m, const VersionOptions &options);

// The items of the group "JEX Vandrel", as "name|command|directory"; a
// single "<no group>" when the group does not exist.
std::vector<std::string> GroupItems(SetupMachine &m);

// Initialises `gSetup.ddeInstance` for the test's lifetime.
class DdeClient {
  public:
    DdeClient();
    ~DdeClient();
    DdeClient(const DdeClient &) = delete;
    DdeClient &operator=(const DdeClient &) = delete;
};

}  // namespace jex::test
