#include "platform/win32/user32/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/screen/live_window.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"

namespace win32 {

namespace {

// The desktop the Win32 calls act on. Set by the Desktop constructor.
Desktop *gCurrent = nullptr;

bool DisplayPresent()
{
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

const char *WindowsKindName(WindowsKind kind)
{
    switch (kind) {
    case WindowsKind::Windows95: return "Windows 95";
    case WindowsKind::Windows98: return "Windows 98";
    case WindowsKind::WindowsNT351: return "Windows NT 3.51";
    case WindowsKind::WindowsNT4: return "Windows NT 4.0";
    case WindowsKind::Windows2000: return "Windows 2000";
    }
    return "Windows";
}

namespace detail {

DesktopState::DesktopState(const DisplaySettings &s)
    : settings(s), screen(s.width, s.height, 0)
{
    LoadColorScheme(settings.kind, sysColors);
}

Window *DesktopState::Find(HWND hwnd)
{
    auto found = windows.find(hwnd);
    return found == windows.end() ? nullptr : found->second.get();
}

void DesktopState::Trace(const std::string &event) const
{
    if (trace) {
        trace(event);
    }
}

DesktopState *StateOrNull() { return gCurrent == nullptr ? nullptr : &gCurrent->state(); }

// A Win32 call without a desktop is a fault of the caller's set-up, not of
// the program: it stops with a message rather than touching nothing.
DesktopState &State()
{
    if (gCurrent == nullptr) {
        std::fprintf(stderr, "win32: a window or painting call was made without a desktop (create a win32::Desktop first)\n");
        std::abort();
    }
    return gCurrent->state();
}

Window *FindWindow(HWND hwnd)
{
    DesktopState *state = StateOrNull();
    return state == nullptr ? nullptr : state->Find(hwnd);
}

void TraceEvent(const std::string &event)
{
    if (DesktopState *state = StateOrNull()) {
        state->Trace(event);
    }
}

// Called by GetMessageA when nothing is queued and nothing needs painting.
// Returns false when no input can come.
bool WaitForInput()
{
    DesktopState &state = State();
    if (state.idleHandler) {
        return state.idleHandler();
    }
    if (state.live) {
        return state.live->WaitForInput();
    }
    return false;
}

}  // namespace detail

Desktop::Desktop(const DisplaySettings &settings)
    : state_(std::make_unique<detail::DesktopState>(settings)), previous_(gCurrent)
{
    std::string error;
    if (!state_->fonts.Open(error)) {
        throw std::runtime_error(error);
    }
    state_->screen.Fill(RECT{0, 0, settings.width, settings.height}, state_->sysColors[COLOR_BACKGROUND]);
    gCurrent = this;
    detail::CreateStockObjects(*state_);
    detail::RegisterSystemClasses(*state_);
    if (settings.liveWindow && DisplayPresent()) {
        state_->live = screen::LiveWindow::Open(*state_, error);
        if (!state_->live) {
            state_->Trace("live window not opened: " + error);
        }
    }
}

Desktop::~Desktop()
{
    state_->live.reset();
    if (gCurrent == this) {
        gCurrent = previous_;
    }
}

Desktop *Desktop::Current() { return gCurrent; }

const DisplaySettings &Desktop::settings() const { return state_->settings; }

const screen::Framebuffer &Desktop::screen() const { return state_->screen; }

bool Desktop::Screenshot(const std::string &path, std::string &error) const
{
    return screen::WritePng(state_->screen, path, error);
}

void Desktop::SetTrace(std::function<void(const std::string &)> trace) { state_->trace = std::move(trace); }

void Desktop::SetIdleHandler(std::function<bool()> handler) { state_->idleHandler = std::move(handler); }

const std::vector<unsigned int> &Desktop::beeps() const { return state_->beeps; }

bool Desktop::live() const { return state_->live != nullptr; }

bool Desktop::stalled() const { return state_->stalled; }

}  // namespace win32
