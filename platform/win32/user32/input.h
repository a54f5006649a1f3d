// Input as a person gives it, turned into the messages Windows would post:
// the live window and the automation both come in here. Mouse positions are
// screen coordinates; keys go to the window with the focus (or the active
// window). Input aimed at a disabled window (for example the owner of an
// open modal dialog) is dropped with a beep, as on Windows.
#pragma once

#include "platform/win32/user32/winuser.h"

namespace win32 {

// Moves the mouse: WM_SETCURSOR is sent and WM_MOUSEMOVE (or WM_NCMOUSEMOVE)
// posted to the window under the point.
void InputMouseMove(int x, int y);
// A left button press or release. Returns false when it was dropped.
bool InputMouseButton(int x, int y, bool down, bool doubleClick = false);
// A key press or release (virtual key).
bool InputKey(WPARAM virtualKey, bool down);
// A typed character (WM_CHAR to the focus).
bool InputChar(char c);
// A character typed with Alt (WM_SYSCHAR to the focus): a mnemonic.
bool InputSysChar(char c);

// Mouse input queued from another thread (the automation): it is carried
// out on the UI thread when the queue reaches it, in posting order with the
// rest of the queue, as the system turns raw input into messages there.
void QueueMouseMove(int x, int y);
void QueueMouseButton(int x, int y, bool down, bool doubleClick);

namespace detail {
bool IsQueuedInput(const MSG &msg);
// Carries out a queued input message; false when `msg` is not one.
bool TakeQueuedInput(const MSG &msg);
}  // namespace detail

}  // namespace win32
