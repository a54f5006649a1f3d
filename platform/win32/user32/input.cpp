#include "platform/win32/user32/input.h"

#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"

namespace win32 {

namespace {

using detail::Window;

bool Contains(const RECT &r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The deepest visible child under the point; static texts let the click
// through to what lies below them (HTTRANSPARENT), as on Windows.
Window *ChildAt(Window &w, POINT p)
{
    for (HWND child : w.children) {
        Window *c = detail::FindWindow(child);
        if (c == nullptr || (c->style & WS_VISIBLE) == 0 || !Contains(detail::WindowScreenRect(*c), p)) {
            continue;
        }
        const LRESULT hit = SendMessageA(child, WM_NCHITTEST, 0,
                                         static_cast<LPARAM>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y))));
        if (hit == HTTRANSPARENT) {
            continue;
        }
        Window *again = detail::FindWindow(child);
        if (again == nullptr) {
            continue;
        }
        Window *deeper = ChildAt(*again, p);
        return deeper != nullptr ? deeper : again;
    }
    return nullptr;
}

LPARAM Pack(POINT p) { return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y))); }

// A top-level window that is disabled (the owner of a modal dialog) or a
// disabled control takes no input.
bool Refused(Window &w)
{
    Window *top = detail::TopLevelOf(&w);
    return (w.style & WS_DISABLED) != 0 || (top != nullptr && (top->style & WS_DISABLED) != 0);
}

}  // namespace

void InputMouseMove(int x, int y)
{
    const POINT p{x, y};
    const HWND hwnd = WindowFromPoint(p);
    Window *w = detail::FindWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    const LRESULT hit = SendMessageA(hwnd, WM_NCHITTEST, 0, Pack(p));
    SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                 static_cast<LPARAM>(MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(WM_MOUSEMOVE))));
    if (!IsWindow(hwnd) || Refused(*detail::FindWindow(hwnd))) {
        return;
    }
    if (hit == HTCLIENT) {
        POINT c = p;
        ScreenToClient(hwnd, &c);
        PostMessageA(hwnd, WM_MOUSEMOVE, 0, Pack(c));
    } else {
        PostMessageA(hwnd, WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), Pack(p));
    }
}

bool InputMouseButton(int x, int y, bool down, bool doubleClick)
{
    const POINT p{x, y};
    const HWND hwnd = WindowFromPoint(p);
    Window *w = detail::FindWindow(hwnd);
    if (w == nullptr) {
        return false;
    }
    if (Refused(*w)) {
        if (down) {
            MessageBeep(0);
        }
        return false;
    }
    const LRESULT hit = SendMessageA(hwnd, WM_NCHITTEST, 0, Pack(p));
    if (hit == HTCLIENT) {
        POINT c = p;
        ScreenToClient(hwnd, &c);
        if (down) {
            if (Window *top = detail::TopLevelOf(detail::FindWindow(hwnd)); top != nullptr) {
                detail::Activate(top);
            }
        }
        PostMessageA(hwnd, down ? (doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP, 0, Pack(c));
    } else {
        PostMessageA(hwnd, down ? (doubleClick ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN) : WM_NCLBUTTONUP,
                     static_cast<WPARAM>(hit), Pack(p));
    }
    return true;
}

namespace {

bool PostToFocus(UINT msg, WPARAM wParam, LPARAM lParam)
{
    detail::DesktopState &state = detail::State();
    HWND target = state.focus != nullptr ? state.focus : state.active;
    Window *w = detail::FindWindow(target);
    if (w == nullptr || Refused(*w)) {
        return false;
    }
    return PostMessageA(target, msg, wParam, lParam) != 0;
}

}  // namespace

bool InputKey(WPARAM virtualKey, bool down)
{
    return PostToFocus(down ? WM_KEYDOWN : WM_KEYUP, virtualKey, down ? 1 : static_cast<LPARAM>(0xC0000001u));
}

bool InputChar(char c) { return PostToFocus(WM_CHAR, static_cast<unsigned char>(c), 1); }

bool InputSysChar(char c) { return PostToFocus(WM_SYSCHAR, static_cast<unsigned char>(c), 0x20000001); }

namespace {

// Thread messages (no window) that stand for raw input; the values lie in
// the range no program uses for its own messages.
constexpr UINT kQueuedMove = 0xFFF0;
constexpr UINT kQueuedButton = 0xFFF1;

}  // namespace

void QueueMouseMove(int x, int y) { PostMessageA(nullptr, kQueuedMove, 0, Pack(POINT{x, y})); }

void QueueMouseButton(int x, int y, bool down, bool doubleClick)
{
    PostMessageA(nullptr, kQueuedButton, (down ? 1 : 0) | (doubleClick ? 2 : 0), Pack(POINT{x, y}));
}

bool detail::IsQueuedInput(const MSG &msg)
{
    return msg.hwnd == nullptr && (msg.message == kQueuedMove || msg.message == kQueuedButton);
}

bool detail::TakeQueuedInput(const MSG &msg)
{
    if (!IsQueuedInput(msg)) {
        return false;
    }
    const int x = static_cast<std::int16_t>(LOWORD(static_cast<DWORD_PTR>(msg.lParam)));
    const int y = static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(msg.lParam)));
    if (msg.message == kQueuedMove) {
        InputMouseMove(x, y);
    } else {
        InputMouseButton(x, y, (msg.wParam & 1) != 0, (msg.wParam & 2) != 0);
    }
    return true;
}

}  // namespace win32

using namespace win32::detail;

HWND WindowFromPoint(POINT Point)
{
    DesktopState &state = State();
    for (HWND hwnd : state.topLevel) {
        Window *w = state.Find(hwnd);
        if (w == nullptr || (w->style & WS_VISIBLE) == 0 || !win32::Contains(WindowScreenRect(*w), Point)) {
            continue;
        }
        if (win32::Contains(ClientScreenRect(*w), Point)) {
            if (Window *child = win32::ChildAt(*w, Point)) {
                return child->handle;
            }
        }
        return hwnd;
    }
    return state.desktopWindow;
}

SHORT GetKeyState(int nVirtKey)
{
    if (nVirtKey == static_cast<int>(VK_SHIFT)) {
        return State().shiftDown ? static_cast<SHORT>(0x8000) : 0;
    }
    return 0;
}
