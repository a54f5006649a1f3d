// The whole state of a simulated machine folder as one sorted table of
// named entries, and the differences between two such tables.
//
// Entry names and what their values hold:
//
//   C:\Zoruvo\ZORUVO.EXE        a file on a fixed drive: its bytes, prefixed
//                               with "<read-only> " when it is read-only
//   C:\Zoruvo\                  a directory: "<dir>"
//   HKLM\SYSTEM\...\jexi2o      a registry key (HKLM, HKCU, HKU): "<key>"
//   HKLM\...\jexi2o : Start     a value ("@" for the default one): its type
//                               and exact bytes, as RenderRegValue gives
//   group JEX Vandrel           a Program Manager group: its file and show command
//   group JEX Vandrel : item 2  one of its items (positions in the group
//                               window left out: they are Program Manager's)
//   running JEXSRV              a running program: "service IMAGE" or "program IMAGE"
//   A: disk                     the disk in each removable drive
//   machine.toml                the settings, without the removable drives' disk lines
//   events.log                  the event log lines, without their time stamps
//   machine:NAME                any other file of the machine folder, as bytes
//
// So anything a program changes in the machine shows up as an entry that
// was added, changed or removed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace jex::test {

using Snapshot = std::map<std::string, std::string>;

// Reads a machine folder; fails the calling test when a part cannot be read.
Snapshot TakeSnapshot(const std::string &machineFolder);

// A value's type and bytes: "REG_DWORD 0x00000001", "REG_SZ C:\Zoruvo\0"
// (a NUL shown as \0, so the stored length is visible), "REG_MULTI_SZ
// SCSI miniport\0\0", "REG_BINARY 01 02".
std::string RenderRegValue(unsigned long type, const std::string &data);

}  // namespace jex::test
