// The service database of the NT kinds, which is the registry, as on NT:
// each subkey of HKLM\SYSTEM\CurrentControlSet\Services that has a REG_DWORD
// "Type" value is a service, with Start, ErrorControl, ImagePath,
// DisplayName, ObjectName, Group and the rest beside it. A service made by
// CreateServiceA therefore shows in the registry, and a key written there
// by a program (an installer that writes a driver's key itself) is a
// service at once. Keys without a Type (a service's Parameters written
// before the service exists) are not services.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/machine/machine.h"

namespace win32 {

struct ServiceConfig {
    std::string name;  // the key's name, with its case
    DWORD type = 0;
    DWORD start = 3;
    DWORD errorControl = 1;
    std::string imagePath;  // as stored: may hold %SystemRoot%, a quoted path and arguments
    std::string displayName;
    std::string objectName;
    std::string group;
};

// The four little-endian bytes of a REG_DWORD value.
std::string DwordBytes(DWORD value);

// The Services key of the machine (created when missing).
RegKey *ServicesKey(Machine &machine);
// The key of the service `name` (without regard to case); null when there
// is no such key or the key is not a service.
RegKey *FindServiceKey(Machine &machine, const std::string &name);
// Reads a service's key; false when it is not a service.
bool ReadServiceConfig(const RegKey &key, ServiceConfig &config);

// A service marked for deletion carries the REG_DWORD DeleteFlag 1 in its
// key, as on NT, until it goes: the mark outlives the program that made it,
// and the next start of the machine deletes such a service before it starts
// any.
bool MarkedForDeletion(const RegKey &key);
void MarkForDeletion(Machine &machine, RegKey &key);

// The Windows path of the file a service runs from: ImagePath with the
// environment's %NAME% expanded, "\SystemRoot\" and a path without drive
// taken from the Windows directory, quotes and arguments removed; for a
// driver without ImagePath, system32\drivers\NAME.sys.
std::string ServiceImageFile(const Machine &machine, const ServiceConfig &config);

// True for the types of kernel and file system drivers, which are loaded
// into the system and hold no file.
bool IsDriverType(DWORD type);

// Starts a service as the service control manager does: 0, or
// ERROR_SERVICE_DISABLED, ERROR_SERVICE_ALREADY_RUNNING, or the error of a
// missing image file (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND).
DWORD StartServiceProgram(Machine &machine, const ServiceConfig &config);

// Makes the system programs the machine's settings give ([snmp]) when they
// are missing: on the NT kinds the SNMP service's key and its image file,
// on 95/98 the agent program SNMP.EXE in the Windows directory.
void EnsureSystemPrograms(Machine &machine);

// What starts with the machine: on the NT kinds, once the services marked
// for deletion are deleted (a line each to `started`), every service whose
// Start is boot, system or automatic (in the order of the Services key), on 95/98
// the SNMP agent program when the settings say it starts. One line per
// program started to `started`, per failure to `failed`.
void StartMachinePrograms(Machine &machine, std::vector<std::string> &started,
                          std::vector<std::string> &failed);

}  // namespace win32
