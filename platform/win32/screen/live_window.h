// A live window on the host display (SDL2) that shows the simulated screen
// and carries the mouse and keyboard of a person to the simulated windows.
// Opened only when the desktop asks for it and a display is present.
#pragma once

#include <memory>
#include <string>

namespace win32::detail {
struct DesktopState;
}

namespace win32::screen {

class LiveWindow {
public:
    // nullptr with `error` set when SDL cannot open a window.
    static std::unique_ptr<LiveWindow> Open(detail::DesktopState &state, std::string &error);
    ~LiveWindow();
    LiveWindow(const LiveWindow &) = delete;
    LiveWindow &operator=(const LiveWindow &) = delete;

    // Shows the screen if it changed since the last call.
    void Present();
    // Waits for the person's input and posts it as messages. Returns false
    // when the window was closed: no more input can come.
    bool WaitForInput();

private:
    struct Impl;
    explicit LiveWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace win32::screen
