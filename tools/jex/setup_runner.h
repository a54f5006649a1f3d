// Runs the installer program in a simulated machine: the machine current,
// its screen as the desktop, setup's resources registered for its instance,
// the medium's disk 1 in drive A:, and the program answered by an answer
// script, by a person at a live window, or by its own default buttons.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/win32/include/windef.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/settings.h"
#include "platform/win32/user32/display_settings.h"

namespace jex {

// The program's entry point, WinMain's signature.
using SetupEntry = int (*)(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

struct SetupRun {
    std::string machine;  // folder of the machine
    std::string medium;   // folder of the medium (disk1, disk2, ...); may be empty for uninstall
    std::string answers;  // answer script, or empty
    std::string screenshots;  // folder for a PNG of every page and box, or empty
    bool uninstall = false;   // run the uninstaller copy in the Windows directory with "-uninstall"
    bool allowLive = true;    // without answers, a live window when a display is present
    // Called with the machine open and current, before setup starts (to arm
    // its fault plan, say), and once setup has ended, before the machine
    // closes; either may be empty.
    std::function<void(win32::Machine &)> prepare;
    std::function<void(win32::Machine &)> inspect;
};

// Exit statuses, also named by the last line printed.
inline constexpr int SETUP_EXIT_SUCCESS = 0;
inline constexpr int SETUP_EXIT_FAILED = 1;
inline constexpr int SETUP_EXIT_USAGE = 2;
inline constexpr int SETUP_EXIT_CANCELLED = 3;
inline constexpr int SETUP_EXIT_STARTUP = 4;  // ended by the start-up, before any page
inline constexpr int SETUP_EXIT_RESTART = 5;  // installed; Windows restart requested

// The look of the screen for a machine's Windows version.
win32::WindowsKind DisplayKindOf(const win32::OsVersion &os);

// Runs setup; progress lines go to `out`, errors to `err`. Returns the exit
// status. The last line on `out` says how setup ended.
int RunSetupProgram(const SetupRun &run, SetupEntry entry, std::FILE *out, std::FILE *err);

}  // namespace jex
