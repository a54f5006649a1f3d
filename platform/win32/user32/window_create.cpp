// Window classes, window creation and destruction.
//
// Records of destroyed windows are kept until no window procedure runs (the
// next time the queue is read outside any procedure): a procedure may
// destroy its own window and still be running. Every handle is a fresh
// value, so a stale handle never finds a record.
#include <algorithm>
#include <cctype>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

std::string ClassKey(LPCSTR name) { return win32::ResourceNameKey(name); }

void Unlink(DesktopState &state, Window &w)
{
    if (Window *parent = state.Find(w.parent)) {
        auto &c = parent->children;
        c.erase(std::remove(c.begin(), c.end(), w.handle), c.end());
    }
    auto &t = state.topLevel;
    t.erase(std::remove(t.begin(), t.end(), w.handle), t.end());
    if (state.focus == w.handle) {
        state.focus = nullptr;
    }
}

}  // namespace

Window *TopLevelOf(Window *w)
{
    while (w != nullptr && (w->style & WS_CHILD) != 0) {
        w = FindWindow(w->parent);
    }
    return w;
}

}  // namespace win32::detail

using namespace win32::detail;

ATOM RegisterClassA(const WNDCLASSA *lpWndClass)
{
    if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr || lpWndClass->lpfnWndProc == nullptr) {
        return 0;
    }
    DesktopState &state = State();
    const std::string key = ClassKey(lpWndClass->lpszClassName);
    if (state.classes.count(key) != 0) {
        return 0;  // ERROR_CLASS_ALREADY_EXISTS
    }
    WindowClass c;
    c.name = IS_INTRESOURCE(lpWndClass->lpszClassName) ? key : lpWndClass->lpszClassName;
    c.style = lpWndClass->style;
    c.proc = lpWndClass->lpfnWndProc;
    c.instance = lpWndClass->hInstance;
    c.icon = lpWndClass->hIcon;
    c.cursor = lpWndClass->hCursor;
    c.background = lpWndClass->hbrBackground;
    state.classes.emplace(key, c);
    return static_cast<ATOM>(0xC000 + state.classes.size());
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE)
{
    if (lpClassName == nullptr) {
        return FALSE;
    }
    DesktopState &state = State();
    auto found = state.classes.find(ClassKey(lpClassName));
    if (found == state.classes.end() || found->second.system) {
        return FALSE;
    }
    state.classes.erase(found);
    return TRUE;
}

// WM_NCCREATE and WM_CREATE run before CreateWindowExA returns; a -1 from
// WM_CREATE (or 0 from WM_NCCREATE) destroys the window and fails the call.
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    DesktopState &state = State();
    if (lpClassName == nullptr) {
        return nullptr;
    }
    auto cls = state.classes.find(ClassKey(lpClassName));
    if (cls == state.classes.end()) {
        return nullptr;  // ERROR_CANNOT_FIND_WND_CLASS
    }
    Window *parent = hWndParent == nullptr ? nullptr : state.Find(hWndParent);
    if (hWndParent != nullptr && parent == nullptr) {
        return nullptr;
    }
    if ((dwStyle & WS_CHILD) != 0 && parent == nullptr) {
        return nullptr;
    }
    auto owned = std::make_unique<Window>();
    Window &w = *owned;
    w.handle = reinterpret_cast<HWND>(state.nextWindow);
    state.nextWindow += 4;
    w.className = cls->second.name;
    w.proc = cls->second.proc;
    w.classStyle = cls->second.style;
    w.classBackground = cls->second.background;
    w.classCursor = cls->second.cursor;
    w.classIcon = cls->second.icon;
    w.instance = hInstance;
    w.exStyle = dwExStyle;
    w.text = lpWindowName == nullptr ? "" : lpWindowName;
    // Overlapped windows always have a caption and clip their siblings.
    w.style = dwStyle;
    if ((dwStyle & (WS_CHILD | WS_POPUP)) == 0) {
        w.style |= WS_CAPTION | WS_CLIPSIBLINGS;
    }
    const bool visible = (w.style & WS_VISIBLE) != 0;
    w.style &= ~WS_VISIBLE;
    if ((dwStyle & WS_CHILD) != 0) {
        w.parent = hWndParent;
        w.id = static_cast<int>(reinterpret_cast<std::uintptr_t>(hMenu));
    } else {
        // The owner of a top-level window is the top-level window of the given parent.
        Window *ownerTop = TopLevelOf(parent);
        w.owner = ownerTop == nullptr ? nullptr : ownerTop->handle;
    }
    // Default position and size of overlapped windows.
    const int sw = state.settings.width;
    const int sh = state.settings.height;
    if (X == CW_USEDEFAULT) {
        X = 0;
        Y = 0;
    }
    if (nWidth == CW_USEDEFAULT) {
        nWidth = sw * 3 / 4;
        nHeight = sh * 3 / 4;
    }
    w.rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
    const HWND hwnd = w.handle;
    state.windows.emplace(hwnd, std::move(owned));
    if (parent != nullptr && (dwStyle & WS_CHILD) != 0) {
        parent->children.push_back(hwnd);
    } else {
        state.topLevel.insert(state.topLevel.begin(), hwnd);
    }
    TraceEvent("create " + cls->second.name + " \"" + (lpWindowName == nullptr ? "" : lpWindowName) + "\"");

    CREATESTRUCTA cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X,
                     static_cast<LONG>(dwStyle), lpWindowName, lpClassName, dwExStyle};
    if (SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0 ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    Window *made = state.Find(hwnd);
    if (made == nullptr) {
        return nullptr;
    }
    if (visible) {
        ShowWindow(hwnd, (dwStyle & WS_MAXIMIZE) != 0 ? SW_SHOWMAXIMIZED : SW_SHOW);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Owned windows go first, then the window gets WM_DESTROY, then its children
// (each gets WM_DESTROY after its parent), and WM_NCDESTROY last.
BOOL DestroyWindow(HWND hWnd)
{
    DesktopState &state = State();
    Window *w = state.Find(hWnd);
    if (w == nullptr || w->destroying) {
        return FALSE;
    }
    w->destroying = true;
    if ((w->style & WS_CHILD) == 0) {
        const std::vector<HWND> windows = state.topLevel;
        for (HWND other : windows) {
            Window *o = state.Find(other);
            if (o != nullptr && o->owner == hWnd) {
                DestroyWindow(other);
            }
        }
    }
    ShowWindow(hWnd, SW_HIDE);
    SendMessageA(hWnd, WM_DESTROY, 0, 0);
    w = state.Find(hWnd);
    if (w == nullptr) {
        return TRUE;
    }
    const std::vector<HWND> children = w->children;
    for (HWND child : children) {
        DestroyWindow(child);
    }
    SendMessageA(hWnd, WM_NCDESTROY, 0, 0);
    w = state.Find(hWnd);
    if (w == nullptr) {
        return TRUE;
    }
    const HWND owner = w->owner;
    const bool wasActive = state.active == hWnd;
    Unlink(state, *w);
    TraceEvent("destroy " + w->className + " \"" + w->text + "\"");
    auto node = state.windows.extract(hWnd);
    state.graveyard.push_back(std::move(node.mapped()));
    if (wasActive) {
        state.active = nullptr;
        Window *next = state.Find(owner);
        if (next == nullptr) {
            for (HWND t : state.topLevel) {
                Window *candidate = state.Find(t);
                if (candidate != nullptr && (candidate->style & WS_VISIBLE) != 0) {
                    next = candidate;
                    break;
                }
            }
        }
        if (next != nullptr) {
            Activate(next);
        }
    }
    return TRUE;
}

BOOL IsWindow(HWND hWnd) { return FindWindow(hWnd) != nullptr ? TRUE : FALSE; }
