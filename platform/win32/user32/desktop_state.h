// The records behind the handles of one desktop. Internal to user32/ and
// gdi32/: the program sees only handles, each checked against these tables.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/gdi32/font.h"
#include "platform/win32/gdi32/region.h"
#include "platform/win32/screen/framebuffer.h"
#include "platform/win32/user32/display_settings.h"
#include "platform/win32/user32/winuser.h"

namespace win32::screen {
class LiveWindow;
}

namespace win32::detail {

inline constexpr int kSysColorCount = 25;

struct WindowClass {
    std::string name;  // as registered
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;  // a brush handle, or a colour index + 1
    bool system = false;          // the predefined control classes
};

// State a control class keeps per window (text lines of a list box, the
// selection of an edit field...).
struct ControlData {
    virtual ~ControlData() = default;
};

struct DialogData {
    int templateId = 0;          // resource id of the template, 0 if built in memory
    DLGPROC proc = nullptr;
    bool modal = false;
    bool ownerDisabled = false;  // the modal loop disabled the owner and enables it again
    bool ended = false;
    INT_PTR result = 0;
    LONG_PTR msgResult = 0;      // DWL_MSGRESULT
    int defaultId = 0;           // DM_SETDEFID; 0 means the first default push button
    int baseX = 6;               // dialog base units of the dialog's font
    int baseY = 13;
    HFONT font = nullptr;
    HWND lastFocus = nullptr;
    bool messageBox = false;
    std::string boxText;         // for message boxes: their text and type
    UINT boxType = 0;
};

struct Window {
    HWND handle = nullptr;
    std::string className;       // as registered
    WNDPROC proc = nullptr;
    UINT classStyle = 0;
    HBRUSH classBackground = nullptr;
    HCURSOR classCursor = nullptr;
    HICON classIcon = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};                 // window rectangle: screen coordinates for a top-level window,
                                 // the parent's client coordinates for a child
    HWND parent = nullptr;       // child windows only
    HWND owner = nullptr;        // top-level windows only
    int id = 0;                  // control id of a child
    HINSTANCE instance = nullptr;
    std::string text;
    LONG_PTR userData = 0;
    HFONT font = nullptr;
    std::vector<HWND> children;  // z-order and tab order: creation order
    gdi::Region update;          // invalid part of the client area, screen coordinates
    bool erase = false;          // WM_ERASEBKGND due at the next BeginPaint
    bool frameDirty = false;     // the frame and caption need drawing
    bool destroying = false;
    std::unique_ptr<ControlData> control;
    std::unique_ptr<DialogData> dialog;
};

enum class GdiKind { Brush, Region, Pen, Font };

struct GdiObject {
    GdiKind kind = GdiKind::Brush;
    bool stock = false;
    bool hollow = false;         // NULL_BRUSH / NULL_PEN
    COLORREF color = 0;
    gdi::Region region;          // region objects, logical coordinates
    int font = -1;               // font id in FontSet
    int sysColor = -1;           // GetSysColorBrush: follows the scheme
};

struct DeviceContext {
    HWND window = nullptr;       // nullptr: the whole screen
    POINT origin{};              // screen position of logical (0, 0)
    gdi::Region clip;            // screen coordinates; drawing outside is dropped
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    int bkMode = 2;              // OPAQUE
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    POINT position{};            // current position for LineTo, logical
};

struct Icon {
    int stockId = 0;             // IDI_* value for the built-in pictures
    std::vector<COLORREF> pixels;  // 32 x 32 picture from a resource, 0xFF000000 = transparent
};

struct DesktopState {
    explicit DesktopState(const DisplaySettings &s);

    DisplaySettings settings;
    screen::Framebuffer screen;
    gdi::FontSet fonts;
    std::array<COLORREF, kSysColorCount> sysColors{};
    std::function<void(const std::string &)> trace;
    std::function<bool()> idleHandler;
    std::unique_ptr<screen::LiveWindow> live;
    bool stalled = false;

    // Windows.
    std::map<std::string, WindowClass> classes;  // key: upper-case name
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::vector<std::unique_ptr<Window>> graveyard;  // destroyed windows, kept for running procedures
    int procedureDepth = 0;      // window procedures running now (SendMessageA nesting)
    std::uintptr_t nextWindow = 0x10010;
    std::vector<HWND> topLevel;  // front first
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND desktopWindow = nullptr;

    // Queue of the UI thread.
    std::deque<MSG> posted;
    bool quitPosted = false;
    int quitCode = 0;
    DWORD tick = 0;

    // GDI.
    std::map<std::uintptr_t, GdiObject> gdiObjects;
    std::uintptr_t nextGdi = 0x20010;
    std::array<HGDIOBJ, 18> stock{};
    std::map<std::uintptr_t, DeviceContext> dcs;
    std::uintptr_t nextDc = 0x30010;

    // Cursors, icons, sounds and resources.
    std::map<std::uintptr_t, Icon> icons;
    std::map<std::string, HICON> moduleIcons;  // LoadIconA of a module's icon gives one shared handle
    std::uintptr_t nextIcon = 0x40010;
    HCURSOR cursor = nullptr;
    int cursorCount = 0;
    std::vector<UINT> beeps;
    bool shiftDown = false;

    Window *Find(HWND hwnd);
    void Trace(const std::string &event) const;
};

// The current desktop's state; asserts that there is one.
DesktopState &State();
// The current desktop's state, or nullptr when there is none.
DesktopState *StateOrNull();
// The window record of a handle of the current desktop, or nullptr.
Window *FindWindow(HWND hwnd);

}  // namespace win32::detail
