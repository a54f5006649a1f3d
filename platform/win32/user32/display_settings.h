// What the windowing half needs to know about the simulated machine: the
// screen and which Windows it is (for the colour scheme and the look of the
// controls). The machine fills this from its settings; tests set it directly.
#pragma once

namespace win32 {

enum class WindowsKind {
    Windows95,
    Windows98,
    WindowsNT351,
    WindowsNT4,
    Windows2000,
};

struct DisplaySettings {
    int width = 800;   // screen width in pixels, at least 1
    int height = 600;  // screen height in pixels, at least 1
    WindowsKind kind = WindowsKind::Windows95;
    // Open a live window on the host display when one is present ($DISPLAY or
    // $WAYLAND_DISPLAY). Without a display everything runs headless, the same.
    bool liveWindow = false;
};

// "Windows 95", "Windows NT 4.0" and so on.
const char *WindowsKindName(WindowsKind kind);

}  // namespace win32
