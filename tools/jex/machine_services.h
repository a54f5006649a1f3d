// The `jex machine` sub-commands that look at what runs in a machine:
//
//   jex machine groups DIR   Program Manager's groups and their items
//   jex machine log DIR      the machine's log of what happened in it
//   jex machine ps DIR       the programs running in it
//   jex machine service DIR start|stop NAME   start or stop a service, as
//                            an administrator at the machine would
#pragma once

namespace jex {

int MachineGroups(int argc, char **argv);
int MachineLog(int argc, char **argv);
int MachinePs(int argc, char **argv);
int MachineService(int argc, char **argv);

}  // namespace jex
