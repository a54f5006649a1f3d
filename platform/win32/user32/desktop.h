// One simulated desktop: the screen, its windows, the message queue of the
// program's UI thread, the GDI objects and the resources of the program's
// modules. The Win32 calls of user32/ and gdi32/ act on the current desktop:
// creating a Desktop makes it current, destroying it ends that.
//
// Threads: the program's windows belong to one thread, the UI thread, which
// makes every Win32 call. An automation driver (automation/session.h) runs
// on another thread but only while the UI thread is parked waiting for
// input, so the two never touch the state at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/screen/framebuffer.h"
#include "platform/win32/user32/display_settings.h"

namespace win32 {

namespace detail {
struct DesktopState;
}

class Desktop {
public:
    // Opens the fonts and the screen; throws std::runtime_error with a clear
    // message when no usable font is installed. Only one desktop is current
    // at a time: a second one replaces the first until it goes away.
    explicit Desktop(const DisplaySettings &settings = {});
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // The current desktop, or nullptr.
    static Desktop *Current();

    const DisplaySettings &settings() const;
    const screen::Framebuffer &screen() const;
    // Writes a PNG of the screen as it is now.
    bool Screenshot(const std::string &path, std::string &error) const;

    // Named trace events (window created, dialog shown, message box shown,
    // quit...), for a person debugging and for tests.
    void SetTrace(std::function<void(const std::string &)> trace);

    // What the UI thread does when it would wait for input and nothing is
    // queued. The handler returns true when it has queued input (or the
    // program may go on waiting) and false when no input can ever come; the
    // message loops then end as at WM_QUIT. Without a handler and without a
    // live window, waiting for input ends the loops at once.
    void SetIdleHandler(std::function<bool()> handler);

    // The sounds asked for with MessageBeep, in order (their uType values).
    const std::vector<unsigned int> &beeps() const;

    // True when a live window on the host display shows this desktop.
    bool live() const;

    // True when a message loop ended because input was awaited that could not
    // come (see SetIdleHandler).
    bool stalled() const;

    detail::DesktopState &state() { return *state_; }

private:
    std::unique_ptr<detail::DesktopState> state_;
    Desktop *previous_;
};

}  // namespace win32
