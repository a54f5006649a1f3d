// The message queue of the UI thread.
//
// GetMessageA and PeekMessageA take, in this order: posted messages in
// posting order, WM_QUIT once PostQuitMessage was called, and WM_PAINT for a
// window whose update region is not empty. Every loop that takes messages
// (the program's own, a dialog's modal loop, a message box's) takes them
// from this one queue for every window of the thread, so posted messages run
// in posting order wherever they are taken.
#include <algorithm>

#include "platform/win32/screen/live_window.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/input.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

using namespace win32::detail;

namespace {

bool Matches(const MSG &msg, HWND hWnd, UINT low, UINT high)
{
    if (hWnd != nullptr && msg.hwnd != hWnd) {
        return false;
    }
    if (low == 0 && high == 0) {
        return true;
    }
    return msg.message >= low && msg.message <= high;
}

// One attempt to take a message; false when nothing is there.
bool TakeMessage(MSG &out, HWND hWnd, UINT low, UINT high, bool remove)
{
    DesktopState &state = State();
    // Records of destroyed windows go once no window procedure is running.
    if (state.procedureDepth == 0 && !state.graveyard.empty()) {
        state.graveyard.clear();
    }
    // Raw input queued by the automation becomes messages here.
    while (remove && !state.posted.empty() && win32::detail::IsQueuedInput(state.posted.front())) {
        const MSG input = state.posted.front();
        state.posted.pop_front();
        win32::detail::TakeQueuedInput(input);
    }
    for (auto it = state.posted.begin(); it != state.posted.end(); ++it) {
        if (Matches(*it, hWnd, low, high)) {
            out = *it;
            if (remove) {
                state.posted.erase(it);
                if ((out.message == WM_KEYDOWN || out.message == WM_KEYUP) && out.wParam == VK_SHIFT) {
                    state.shiftDown = out.message == WM_KEYDOWN;
                }
            }
            return true;
        }
    }
    if (state.quitPosted) {
        out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(state.quitCode), 0, state.tick, POINT{}};
        if (remove) {
            state.quitPosted = false;
        }
        return true;
    }
    PaintDirtyFrames();
    if (Window *w = NextWindowToPaint()) {
        MSG paint{w->handle, WM_PAINT, 0, 0, state.tick, POINT{}};
        if (Matches(paint, hWnd, low, high)) {
            out = paint;
            return true;
        }
    }
    return false;
}

}  // namespace

// A queue holds at most 10000 posted messages, as on Windows; beyond that
// PostMessageA fails (ERROR_NOT_ENOUGH_QUOTA) instead of growing without end.
constexpr std::size_t kMostPosted = 10000;

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    DesktopState &state = State();
    if (hWnd != nullptr && state.Find(hWnd) == nullptr) {
        return FALSE;  // ERROR_INVALID_WINDOW_HANDLE
    }
    if (state.posted.size() >= kMostPosted) {
        state.Trace("queue full: message dropped");
        return FALSE;
    }
    state.posted.push_back(MSG{hWnd, Msg, wParam, lParam, ++state.tick, POINT{}});
    return TRUE;
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(hWnd);
    if (w == nullptr || w->proc == nullptr) {
        return 0;
    }
    const WNDPROC proc = w->proc;
    DesktopState &state = State();
    ++state.procedureDepth;
    const LRESULT result = proc(hWnd, Msg, wParam, lParam);
    --state.procedureDepth;
    return result;
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return lpPrevWndFunc == nullptr ? 0 : lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (lpMsg == nullptr) {
        return FALSE;
    }
    return TakeMessage(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Waits for input when nothing is queued. When no input can come (no live
// window, no automation), the loops end as at WM_QUIT and the desktop is
// marked stalled, so a program never hangs waiting for a person.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (lpMsg == nullptr) {
        return -1;
    }
    DesktopState &state = State();
    while (!TakeMessage(*lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
        if (state.live) {
            state.live->Present();
        }
        if (!WaitForInput()) {
            if (!state.stalled) {
                state.Trace("stalled: the program waits for input and none can come");
            }
            state.stalled = true;
            state.quitPosted = true;
        }
    }
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

// Keys that stand for characters get their WM_CHAR, which is the next
// message the thread takes.
BOOL TranslateMessage(const MSG *lpMsg)
{
    if (lpMsg == nullptr || lpMsg->message != WM_KEYDOWN) {
        return FALSE;
    }
    char c = 0;
    switch (lpMsg->wParam) {
    case VK_RETURN: c = '\r'; break;
    case VK_ESCAPE: c = '\x1b'; break;
    case VK_BACK: c = '\b'; break;
    case VK_TAB: c = '\t'; break;
    default: return FALSE;
    }
    DesktopState &state = State();
    state.posted.push_front(MSG{lpMsg->hwnd, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)),
                                lpMsg->lParam, lpMsg->time, lpMsg->pt});
    return TRUE;
}

LRESULT DispatchMessageA(const MSG *lpMsg)
{
    if (lpMsg == nullptr || lpMsg->hwnd == nullptr) {
        return 0;
    }
    return SendMessageA(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

void PostQuitMessage(int nExitCode)
{
    DesktopState &state = State();
    state.quitPosted = true;
    state.quitCode = nExitCode;
    state.Trace("quit " + std::to_string(nExitCode));
}
