// Paths of the driver files, shared by the driver operations.
#pragma once

#include "setup/shell/setup_state.h"

// Room for a directory text, a subdirectory and a driver file name.
inline constexpr int DRIVER_PATH_SIZE = DIR_TEXT_MAX + 1 + 64;

// The installed driver file: `windowsDir` + "\SYSTEM" (95/98) or
// "\SYSTEM32" + `driverSubdir` + `fileName`.
void BuildInstalledDriverPath(const char *fileName, char *path);

// The driver's image path as the service manager gets it: the system
// directory (GetSystemDirectoryA) + `driverSubdir` + `fileName`.
void BuildSystemDriverPath(const char *fileName, char *path);
