// The BUTTON class: push buttons, default push buttons, check boxes (also
// automatic ones) and group boxes, drawn in the classic 3D style.
#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/controls.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

constexpr int kCheckSize = 13;
// The tick of a check box: for each of its 7 columns, the first of its 3 rows.
constexpr int kTick[7] = {2, 3, 4, 3, 2, 1, 0};

struct ButtonData : ControlData {
    UINT check = BST_UNCHECKED;
    bool pushed = false;   // the mouse button is down on it, or it is being clicked by BM_CLICK
    bool focused = false;
};

ButtonData &Data(Window &w)
{
    if (!w.control) {
        w.control = std::make_unique<ButtonData>();
    }
    return static_cast<ButtonData &>(*w.control);
}

HBRUSH Sys(int index) { return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1)); }

void PaintPushButton(HDC hdc, Window &w, ButtonData &d, const RECT &client)
{
    DesktopState &state = State();
    const bool isDefault = (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    FillRect(hdc, &client, Sys(COLOR_BTNFACE));
    RECT r = client;
    if (isDefault || d.focused) {
        FrameRect(hdc, &r, Sys(COLOR_WINDOWFRAME));
        r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    if (d.pushed) {
        FrameRect(hdc, &r, Sys(COLOR_BTNSHADOW));
    } else {
        DrawEdge3D(hdc, r, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT, COLOR_BTNSHADOW);
    }
    int underline = -1;
    const std::string text = StripMnemonic(w.text, underline);
    const int font = ControlFont(w.handle);
    const int width = TextWidth(font, text);
    const int height = state.fonts.Metrics(font).height;
    const int shift = d.pushed ? 1 : 0;
    const int x = (client.right - width) / 2 + shift;
    const int y = (client.bottom - height) / 2 + shift;
    if ((w.style & WS_DISABLED) != 0) {
        DrawMnemonicText(hdc, font, x + 1, y + 1, text, underline, state.sysColors[COLOR_BTNHIGHLIGHT]);
        DrawMnemonicText(hdc, font, x, y, text, underline, state.sysColors[COLOR_BTNSHADOW]);
    } else {
        DrawMnemonicText(hdc, font, x, y, text, underline, state.sysColors[COLOR_BTNTEXT]);
    }
    if (d.focused) {
        DrawFocusRectangle(hdc, RECT{client.left + 4, client.top + 4, client.right - 4, client.bottom - 4},
                           state.sysColors[COLOR_BTNTEXT]);
    }
}

void PaintCheckBox(HDC hdc, Window &w, ButtonData &d, const RECT &client)
{
    DesktopState &state = State();
    HBRUSH background = ControlColor(w.handle, WM_CTLCOLORSTATIC, hdc);
    FillRect(hdc, &client, background);
    const int top = (client.bottom - kCheckSize) / 2;
    const RECT box{0, top, kCheckSize, top + kCheckSize};
    DrawEdge3D(hdc, box, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    const bool disabled = (w.style & WS_DISABLED) != 0;
    const RECT inside{2, top + 2, kCheckSize - 2, top + kCheckSize - 2};
    FillRect(hdc, &inside, Sys(disabled || d.pushed ? COLOR_BTNFACE : COLOR_WINDOW));
    if (d.check != BST_UNCHECKED) {
        // The tick: a 7-pixel wide mark, three pixels thick.
        DeviceContext *dc = FindDc(hdc);
        const COLORREF ink = state.sysColors[disabled ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT];
        for (int i = 0; i < 7 && dc != nullptr; ++i) {
            for (int t = 0; t < 3; ++t) {
                PlotScreen(*dc, dc->origin.x + 3 + i, dc->origin.y + top + 3 + kTick[i] + t, ink);
            }
        }
    }
    int underline = -1;
    const std::string text = StripMnemonic(w.text, underline);
    const int font = ControlFont(w.handle);
    const int height = state.fonts.Metrics(font).height;
    const int x = kCheckSize + 4;
    const int y = (client.bottom - height) / 2;
    DeviceContext *dc = FindDc(hdc);
    const COLORREF color = disabled ? state.sysColors[COLOR_GRAYTEXT] : (dc != nullptr ? dc->textColor : 0);
    DrawMnemonicText(hdc, font, x, y, text, underline, color);
    if (d.focused) {
        DrawFocusRectangle(hdc, RECT{x - 1, y - 1, x + TextWidth(font, text) + 1, y + height + 1},
                           state.sysColors[COLOR_WINDOWTEXT]);
    }
}

// Etched frame whose top runs through the middle of the text line; the text
// sits on the parent's colours over the frame, 8 pixels from the left.
void PaintGroupBox(HDC hdc, Window &w, const RECT &client)
{
    DesktopState &state = State();
    ControlColor(w.handle, WM_CTLCOLORSTATIC, hdc);
    const int font = ControlFont(w.handle);
    const int height = state.fonts.Metrics(font).height;
    const RECT frame{0, height / 2, client.right, client.bottom};
    FrameRect(hdc, &frame, Sys(COLOR_BTNSHADOW));
    const RECT inner{frame.left + 1, frame.top + 1, frame.right, frame.bottom};
    FrameRect(hdc, &inner, Sys(COLOR_BTNHIGHLIGHT));
    // The shadow line of the etch lies over the highlight at the right and bottom.
    const RECT right{frame.right - 2, frame.top, frame.right - 1, frame.bottom - 1};
    const RECT bottom{frame.left, frame.bottom - 2, frame.right - 1, frame.bottom - 1};
    FillRect(hdc, &right, Sys(COLOR_BTNSHADOW));
    FillRect(hdc, &bottom, Sys(COLOR_BTNSHADOW));
    int underline = -1;
    const std::string text = StripMnemonic(w.text, underline);
    if (!text.empty()) {
        DeviceContext *dc = FindDc(hdc);
        const int width = TextWidth(font, text);
        const RECT behind{7, 0, 8 + width + 1, height};
        if (dc != nullptr) {
            FillScreenRect(*dc, RECT{behind.left + dc->origin.x, behind.top + dc->origin.y,
                                     behind.right + dc->origin.x, behind.bottom + dc->origin.y},
                           dc->bkColor);
        }
        DrawMnemonicText(hdc, font, 8, 0, text, underline,
                         (w.style & WS_DISABLED) != 0 ? state.sysColors[COLOR_GRAYTEXT]
                                                      : (dc != nullptr ? dc->textColor : 0));
    }
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    Window *w = FindWindow(hwnd);
    if (w != nullptr) {
        RECT client;
        GetClientRect(hwnd, &client);
        ButtonData &d = Data(*w);
        switch (w->style & BS_TYPEMASK) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON: PaintPushButton(hdc, *w, d, client); break;
        case BS_GROUPBOX: PaintGroupBox(hdc, *w, client); break;
        default: PaintCheckBox(hdc, *w, d, client); break;
        }
    }
    EndPaint(hwnd, &ps);
}

// A click: automatic check boxes toggle, then the parent hears BN_CLICKED.
void Click(HWND hwnd)
{
    Window *w = FindWindow(hwnd);
    if (w == nullptr) {
        return;
    }
    const DWORD type = w->style & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX) {
        SendMessageA(hwnd, BM_SETCHECK, Data(*w).check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    NotifyParent(hwnd, BN_CLICKED);
}

}  // namespace

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindWindow(hwnd);
    if (w == nullptr) {
        return 0;
    }
    ButtonData &d = Data(*w);
    const DWORD type = w->style & BS_TYPEMASK;
    switch (msg) {
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_ERASEBKGND: return 1;  // the paint fills everything
    case WM_GETDLGCODE:
        if (type == BS_GROUPBOX) {
            return DLGC_STATIC;
        }
        if (type == BS_DEFPUSHBUTTON) {
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        }
        return type == BS_PUSHBUTTON ? DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON : DLGC_BUTTON;
    case WM_SETTEXT: {
        const LRESULT result = DefWindowProcA(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return result;
    }
    case BM_GETCHECK: return static_cast<LRESULT>(d.check);
    case BM_SETCHECK:
        if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX) {
            d.check = static_cast<UINT>(wParam) & 3;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case BM_GETSTATE: return static_cast<LRESULT>(d.check | (d.pushed ? BST_PUSHED : 0) | (d.focused ? BST_FOCUS : 0));
    case BM_SETSTATE:
        d.pushed = wParam != 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case BM_SETSTYLE:
        w->style = (w->style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
        if (lParam != 0) {
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case BM_CLICK:
        if ((w->style & WS_DISABLED) == 0 && (w->style & WS_VISIBLE) != 0) {
            Click(hwnd);
        }
        return 0;
    case WM_SETFOCUS:
        d.focused = type != BS_GROUPBOX;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        d.focused = false;
        d.pushed = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, FALSE); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (type == BS_GROUPBOX) {
            return 0;
        }
        SetFocus(hwnd);
        if (Window *again = FindWindow(hwnd)) {
            Data(*again).pushed = true;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!d.pushed) {
            return 0;
        }
        d.pushed = false;
        InvalidateRect(hwnd, nullptr, FALSE);
        RECT client;
        GetClientRect(hwnd, &client);
        const POINT p = MousePoint(lParam);
        if (p.x >= 0 && p.y >= 0 && p.x < client.right && p.y < client.bottom) {
            Click(hwnd);
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && type != BS_GROUPBOX) {
            d.pushed = true;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && d.pushed) {
            d.pushed = false;
            InvalidateRect(hwnd, nullptr, FALSE);
            Click(hwnd);
        }
        return 0;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace win32::detail
