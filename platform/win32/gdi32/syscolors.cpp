// The system colours: the default "Windows Standard" scheme of Windows 95, 98
// and NT (3.51 and 4.0 share it), and the default scheme of Windows 2000.
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

constexpr std::array<COLORREF, kSysColorCount> kClassic{
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(192, 192, 192),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
};

constexpr std::array<COLORREF, kSysColorCount> kWindows2000{
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
};

}  // namespace

void LoadColorScheme(WindowsKind kind, std::array<COLORREF, kSysColorCount> &colors)
{
    colors = kind == WindowsKind::Windows2000 ? kWindows2000 : kClassic;
}

}  // namespace win32::detail

using win32::detail::State;

// An index outside the table answers 0, as Windows does.
DWORD GetSysColor(int nIndex)
{
    if (nIndex < 0 || nIndex >= win32::detail::kSysColorCount) {
        return 0;
    }
    return State().sysColors[static_cast<std::size_t>(nIndex)];
}

// Changes the colours, then tells every top-level window (WM_SYSCOLORCHANGE)
// and repaints the whole screen, as Windows does.
BOOL SetSysColors(int cElements, const INT *lpaElements, const COLORREF *lpaRgbValues)
{
    if (cElements < 0 || (cElements > 0 && (lpaElements == nullptr || lpaRgbValues == nullptr))) {
        return FALSE;
    }
    auto &state = State();
    for (int i = 0; i < cElements; ++i) {
        const int index = lpaElements[i];
        if (index >= 0 && index < win32::detail::kSysColorCount) {
            state.sysColors[static_cast<std::size_t>(index)] = lpaRgbValues[i] & 0x00FFFFFF;
        }
    }
    const std::vector<HWND> windows = state.topLevel;
    for (HWND hwnd : windows) {
        if (IsWindow(hwnd)) {
            SendMessageA(hwnd, WM_SYSCOLORCHANGE, 0, 0);
        }
    }
    state.screen.Fill(RECT{0, 0, state.settings.width, state.settings.height},
                      state.sysColors[COLOR_BACKGROUND]);
    win32::detail::InvalidateScreenBehind(RECT{0, 0, state.settings.width, state.settings.height}, nullptr);
    return TRUE;
}
