// Recorders standing in for the installer operations that this test
// program links without: each call is noted in `calls` and answers what the
// test set.
#pragma once

#include <string>
#include <vector>

namespace jex::test {

struct ShellDoubles {
    int broadcastRunning = 0;
    int administrator = 1;
    int shutdownPrivilege = 1;
    int finishNtInstall = 1;
    int programGroup = 1;
    int uninstallResult = 1;
    // UninstallVersion shows the box "uninstalling" (as the engine's own
    // warnings do), whose loop runs what was posted before it.
    bool uninstallShowsBox = false;
    std::vector<std::string> calls;  // "UninstallVersion C:\Zoruvo", "CreateProgramGroup", ...
};

extern ShellDoubles gDoubles;

}  // namespace jex::test
