// MessageBoxA: a modal dialog made on the fly, in the layout of Windows 95:
// the icon at the top left, the text beside it (wrapped to at most five
// eighths of the screen), and a centred row of 75 x 23 buttons. It runs the
// same modal loop as any dialog, so posted messages keep running in posting
// order while it is shown.
#include <algorithm>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/controls.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/dialogs.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

constexpr int kMargin = 10;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kIconSize = 32;
constexpr int kTextId = 0xFFFF;

struct BoxButton {
    int id;
    const char *text;
};

std::vector<BoxButton> ButtonsOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
    }
}

LPCSTR IconOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
    }
}

// Ends the box with the button's id. Escape (IDCANCEL) counts only when the
// box has a Cancel button, or is a box with only OK, which it then answers.
INT_PTR BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        return FALSE;  // the focus is already on the default button
    }
    if (msg != WM_COMMAND) {
        return FALSE;
    }
    Window *w = FindWindow(hwnd);
    if (w == nullptr || !w->dialog) {
        return FALSE;
    }
    const int id = LOWORD(wParam);
    const UINT type = w->dialog->boxType;
    const auto buttons = ButtonsOf(type);
    const bool known = std::any_of(buttons.begin(), buttons.end(), [id](const BoxButton &b) { return b.id == id; });
    if (known) {
        EndDialog(hwnd, id);
    } else if (id == IDCANCEL && (type & MB_TYPEMASK) == MB_OK) {
        EndDialog(hwnd, IDOK);
    }
    return TRUE;
}

}  // namespace

}  // namespace win32::detail

using namespace win32::detail;

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    DesktopState &state = State();
    const std::string text = lpText == nullptr ? "" : lpText;
    const std::string caption = lpCaption == nullptr ? "Error" : lpCaption;
    const auto buttons = ButtonsOf(uType);
    const LPCSTR iconName = IconOf(uType);

    const int font = state.fonts.Get(win32::gdi::SansSerif(8, false));
    const int lineHeight = state.fonts.Metrics(font).height;
    const std::vector<std::string> lines = BreakLines(font, text, state.settings.width * 5 / 8, true);
    int textWidth = 0;
    for (const std::string &line : lines) {
        textWidth = std::max(textWidth, TextWidth(font, line));
    }
    const int textHeight = static_cast<int>(lines.size()) * lineHeight;
    const int textX = iconName != nullptr ? kMargin + kIconSize + 12 : kMargin + 4;
    const int textY = iconName != nullptr && textHeight < kIconSize ? kMargin + (kIconSize - textHeight) / 2 : kMargin;
    const int contentBottom = std::max(iconName != nullptr ? kMargin + kIconSize : 0, textY + textHeight);
    const int rowWidth = static_cast<int>(buttons.size()) * kButtonWidth +
                         (static_cast<int>(buttons.size()) - 1) * kButtonGap;
    const int clientWidth = std::max(textX + textWidth + kMargin + 4, rowWidth + 2 * kMargin);
    const int buttonTop = contentBottom + 12;
    const int clientHeight = buttonTop + kButtonHeight + kMargin;

    Window *ownerWindow = TopLevelOf(FindWindow(hWnd));
    const HWND owner = ownerWindow == nullptr ? nullptr : ownerWindow->handle;
    win32::DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_ABSALIGN;
    t.pointSize = 8;
    t.faceName = "MS Sans Serif";
    t.caption = caption;
    DialogExtras extras{true, text, uType};
    const HWND box = CreateDialogFromTemplate(nullptr, t, 0, owner, BoxProc, 0, true, &extras);
    if (box == nullptr) {
        return 0;
    }
    Window *w = FindWindow(box);
    int border = 0;
    int captionHeight = 0;
    FrameMetrics(w->style, w->exStyle, border, captionHeight);
    const int width = clientWidth + 2 * border;
    const int height = clientHeight + 2 * border + captionHeight;
    SetWindowPos(box, nullptr, (state.settings.width - width) / 2, (state.settings.height - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    const HFONT hfont = w->dialog->font;
    if (iconName != nullptr) {
        const HWND icon = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_ICON, kMargin, kMargin,
                                          kIconSize, kIconSize, box, nullptr, nullptr, nullptr);
        SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, iconName)), 0);
    }
    const HWND label = CreateWindowExA(0, "STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, textX,
                                       textY, textWidth + 4, textHeight, box,
                                       reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kTextId)), nullptr, nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
    const std::size_t defaultIndex = std::min<std::size_t>((uType & MB_DEFMASK) >> 8, buttons.size() - 1);
    HWND focus = nullptr;
    int x = (clientWidth - rowWidth) / 2;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        const HWND button = CreateWindowExA(0, "BUTTON", buttons[i].text, style, x, buttonTop, kButtonWidth,
                                            kButtonHeight, box,
                                            reinterpret_cast<HMENU>(static_cast<std::intptr_t>(buttons[i].id)),
                                            nullptr, nullptr);
        SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
        if (i == defaultIndex) {
            focus = button;
            if (Window *bw = FindWindow(box)) {
                bw->dialog->defaultId = buttons[i].id;
            }
        }
        x += kButtonWidth + kButtonGap;
    }
    TraceEvent("message box \"" + caption + "\": " + text);
    ShowWindow(box, SW_SHOWNORMAL);
    SetFocus(focus);
    return static_cast<int>(RunModalDialog(box, owner));
}
