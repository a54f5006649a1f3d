// The dialog manager: dialogs made from templates, their modal loop, the
// dialog class and the calls on dialog items.
//
// Sizes: template units are converted with the dialog base units of the
// template's font as Windows measured them at 96 dpi (MS Sans Serif 8 point:
// 6 x 13 pixels, 10 point: 7 x 16; the system font 8 x 16), so controls land
// on the pixels Windows gave them whatever font draws the text.
//
// The modal loop is the one loop of the thread while the dialog runs: it
// takes every message of the queue, for every window, in posting order, and
// hands the dialog's own to IsDialogMessageA. Before it takes the first
// message the dialog is shown and painted with its controls, so a message
// the dialog posts to itself during WM_INITDIALOG runs after that first paint.
#include <algorithm>
#include <cctype>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/dialogs.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

void BaseUnitsFor(const DialogTemplate &t, int &x, int &y)
{
    if ((t.style & DS_SETFONT) == 0) {
        x = 8;
        y = 16;
        return;
    }
    switch (t.pointSize) {
    case 8: x = 6; y = 13; return;
    case 10: x = 7; y = 16; return;
    default: {
        // Other sizes: the average width of our font at the Windows cell height.
        DesktopState &state = State();
        const int font = state.fonts.Get(gdi::SansSerif(t.pointSize, false));
        x = gdi::HorizontalBaseUnit(state.fonts, font);
        y = state.fonts.Metrics(font).height;
        return;
    }
    }
}

int MulDivRound(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

bool IsClass(const Window &w, const char *name)
{
    if (w.className.size() != std::char_traits<char>::length(name)) {
        return false;
    }
    for (std::size_t i = 0; i < w.className.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(w.className[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsPushButton(const Window &w)
{
    const DWORD type = w.style & BS_TYPEMASK;
    return IsClass(w, "BUTTON") && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

bool IsEditControl(const Window &w) { return IsClass(w, "EDIT"); }

HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate &t, int templateId, HWND owner,
                              DLGPROC proc, LPARAM param, bool modal, const DialogExtras *extras)
{
    DesktopState &state = State();
    int baseX = 8;
    int baseY = 16;
    BaseUnitsFor(t, baseX, baseY);
    auto px = [&](int units) { return MulDivRound(units, baseX, 4); };
    auto py = [&](int units) { return MulDivRound(units, baseY, 8); };

    DWORD style = t.style & ~WS_VISIBLE;
    DWORD exStyle = t.exStyle;
    if ((style & DS_MODALFRAME) != 0) {
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    int border = 0;
    int caption = 0;
    FrameMetrics(style, exStyle, border, caption);
    const int width = px(t.cx) + 2 * border;
    const int height = py(t.cy) + 2 * border + caption;
    int x = px(t.x);
    int y = py(t.y);
    Window *ownerWindow = FindWindow(owner);
    if ((style & DS_CENTER) != 0) {
        x = (state.settings.width - width) / 2;
        y = (state.settings.height - height) / 2;
    } else if ((style & DS_ABSALIGN) == 0 && ownerWindow != nullptr && (style & WS_CHILD) == 0) {
        const RECT oc = ClientScreenRect(*ownerWindow);
        x += oc.left;
        y += oc.top;
    }
    const char *cls = t.className.empty() ? "#32770" : t.className.c_str();
    const HWND hwnd = CreateWindowExA(exStyle, cls, t.caption.c_str(), style, x, y, width, height, owner,
                                      (style & WS_CHILD) != 0 ? reinterpret_cast<HMENU>(0) : nullptr, instance,
                                      nullptr);
    Window *w = FindWindow(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    auto data = std::make_unique<DialogData>();
    data->templateId = templateId;
    data->proc = proc;
    data->modal = modal;
    data->baseX = baseX;
    data->baseY = baseY;
    if ((t.style & DS_SETFONT) != 0) {
        data->font = CreateDialogFont(t.pointSize, false);
    }
    if (extras != nullptr) {
        data->messageBox = extras->messageBox;
        data->boxText = extras->boxText;
        data->boxType = extras->boxType;
    }
    const HFONT font = data->font;
    w->dialog = std::move(data);
    w->font = font;

    for (const DialogItem &item : t.items) {
        DWORD itemStyle = item.style | WS_CHILD;
        DWORD itemEx = item.exStyle;
        const std::string upper = [&] {
            std::string s = item.className;
            for (char &c : s) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return s;
        }();
        // Dialogs of the 3D look give bordered edit fields and list boxes a sunken edge.
        if ((upper == "EDIT" || upper == "LISTBOX") && (itemStyle & WS_BORDER) != 0) {
            itemStyle &= ~WS_BORDER;
            itemEx |= WS_EX_CLIENTEDGE;
        }
        const HWND control = CreateWindowExA(
            itemEx, item.className.c_str(), item.text.c_str(), itemStyle, px(item.x), py(item.y), px(item.cx),
            py(item.cy), hwnd, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(item.id)), instance, nullptr);
        if (control == nullptr) {
            TraceEvent("dialog item of class " + item.className + " could not be created");
            continue;
        }
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (item.textOrdinal >= 0 && upper == "STATIC") {
            SendMessageA(control, STM_SETICON,
                         reinterpret_cast<WPARAM>(LoadIconA(instance, MAKEINTRESOURCEA(static_cast<WORD>(item.textOrdinal)))),
                         0);
        }
        Window *cw = FindWindow(control);
        if (cw != nullptr && (cw->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && IsPushButton(*cw)) {
            if (Window *again = FindWindow(hwnd); again != nullptr && again->dialog->defaultId == 0) {
                again->dialog->defaultId = item.id;
            }
        }
    }
    if (!IsWindow(hwnd)) {
        return nullptr;
    }
    const HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    TraceEvent("dialog " + std::to_string(templateId) + " \"" + t.caption + "\" init");
    if (SendMessageA(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) != 0 && IsWindow(first)) {
        SetFocus(first);
        if (Window *fw = FindWindow(first); fw != nullptr && IsEditControl(*fw)) {
            SendMessageA(first, EM_SETSEL, 0, -1);
        }
    }
    if (!IsWindow(hwnd)) {
        return nullptr;
    }
    if ((t.style & WS_VISIBLE) != 0 && !modal) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
    }
    return hwnd;
}

// The modal loop of DialogBox and MessageBox; see the top of the file.
INT_PTR RunModalDialog(HWND hwnd, HWND owner)
{
    DesktopState &state = State();
    const bool disabledOwner = owner != nullptr && IsWindowEnabled(owner) && !EnableWindow(owner, FALSE);
    Window *w = state.Find(hwnd);
    if (w != nullptr) {
        w->dialog->ownerDisabled = disabledOwner;
    }
    if (w != nullptr && !w->dialog->ended) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        if (Window *again = state.Find(hwnd)) {
            PaintNow(*again, true);
        }
        TraceEvent("dialog " + std::to_string(w->dialog->templateId) + " shown");
    }
    for (;;) {
        w = state.Find(hwnd);
        if (w == nullptr || w->dialog->ended) {
            break;
        }
        MSG msg{};
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if ((w->style & DS_NOIDLEMSG) == 0 && owner != nullptr) {
                SendMessageA(owner, WM_ENTERIDLE, 0 /* MSGF_DIALOGBOX */, reinterpret_cast<LPARAM>(hwnd));
            }
            GetMessageA(&msg, nullptr, 0, 0);
        }
        if (msg.message == WM_QUIT) {
            // Ends the dialog; the quit goes on to the loop below this one.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!IsWindow(hwnd)) {
            break;
        }
        if (!IsDialogMessageA(hwnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    w = state.Find(hwnd);
    const INT_PTR result = w != nullptr ? w->dialog->result : 0;
    if (w != nullptr && w->dialog->ownerDisabled && IsWindow(owner)) {
        w->dialog->ownerDisabled = false;
        EnableWindow(owner, TRUE);
    }
    if (w != nullptr) {
        DestroyWindow(hwnd);
    }
    return result;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

bool LoadTemplate(HINSTANCE instance, LPCSTR name, win32::DialogTemplate &t, int &templateId)
{
    std::vector<std::uint8_t> bytes;
    if (!win32::FindResourceBytes(instance, RT_DIALOG, name, bytes)) {
        TraceEvent("dialog resource not found");
        return false;
    }
    std::string error;
    if (!win32::ParseDialogTemplate(bytes.data(), bytes.size(), t, error)) {
        TraceEvent("dialog resource unreadable: " + error);
        return false;
    }
    templateId = IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(name)) : 0;
    return true;
}

// A template in the program's memory: its size is not known, so it is read
// up to what its own counts say, as Windows does.
bool ReadIndirect(LPCDLGTEMPLATEA p, win32::DialogTemplate &t)
{
    std::string error;
    constexpr std::size_t kLargestTemplate = 1 << 20;
    if (!win32::ParseDialogTemplate(static_cast<const std::uint8_t *>(p), kLargestTemplate, t, error)) {
        TraceEvent("dialog template unreadable: " + error);
        return false;
    }
    return true;
}

// The top-level window that owns a dialog given `parent`.
HWND OwnerOf(HWND parent)
{
    Window *top = TopLevelOf(FindWindow(parent));
    return top == nullptr ? nullptr : top->handle;
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    win32::DialogTemplate t;
    int id = 0;
    if (!LoadTemplate(hInstance, lpTemplateName, t, id)) {
        return -1;
    }
    const HWND owner = OwnerOf(hWndParent);
    const HWND hwnd = CreateDialogFromTemplate(hInstance, t, id, owner, lpDialogFunc, dwInitParam, true, nullptr);
    return hwnd == nullptr ? -1 : RunModalDialog(hwnd, owner);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    win32::DialogTemplate t;
    if (hDialogTemplate == nullptr || !ReadIndirect(hDialogTemplate, t)) {
        return -1;
    }
    const HWND owner = OwnerOf(hWndParent);
    const HWND hwnd = CreateDialogFromTemplate(hInstance, t, 0, owner, lpDialogFunc, dwInitParam, true, nullptr);
    return hwnd == nullptr ? -1 : RunModalDialog(hwnd, owner);
}

HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam)
{
    win32::DialogTemplate t;
    int id = 0;
    if (!LoadTemplate(hInstance, lpTemplateName, t, id)) {
        return nullptr;
    }
    return CreateDialogFromTemplate(hInstance, t, id, hWndParent, lpDialogFunc, dwInitParam, false, nullptr);
}

HWND CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    win32::DialogTemplate t;
    if (lpTemplate == nullptr || !ReadIndirect(lpTemplate, t)) {
        return nullptr;
    }
    return CreateDialogFromTemplate(hInstance, t, 0, hWndParent, lpDialogFunc, dwInitParam, false, nullptr);
}

// Marks the dialog ended and hides it; the modal loop destroys it. A modeless
// dialog is only hidden (the program destroys it), as on Windows.
BOOL EndDialog(HWND hDlg, INT_PTR nResult)
{
    Window *w = FindWindow(hDlg);
    if (w == nullptr || !w->dialog) {
        return FALSE;
    }
    w->dialog->ended = true;
    w->dialog->result = nResult;
    TraceEvent("dialog " + std::to_string(w->dialog->templateId) + " ended with " + std::to_string(nResult));
    if (w->dialog->modal && w->dialog->ownerDisabled && IsWindow(w->owner)) {
        w->dialog->ownerDisabled = false;
        EnableWindow(w->owner, TRUE);
    }
    ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

LONG GetDialogBaseUnits() { return static_cast<LONG>(MAKELONG(8, 16)); }

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    Window *w = FindWindow(hDlg);
    if (w == nullptr || !w->dialog || lpRect == nullptr) {
        return FALSE;
    }
    const int bx = w->dialog->baseX;
    const int by = w->dialog->baseY;
    lpRect->left = MulDivRound(lpRect->left, bx, 4);
    lpRect->right = MulDivRound(lpRect->right, bx, 4);
    lpRect->top = MulDivRound(lpRect->top, by, 8);
    lpRect->bottom = MulDivRound(lpRect->bottom, by, 8);
    return TRUE;
}
