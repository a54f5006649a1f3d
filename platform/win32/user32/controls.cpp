// The predefined classes every desktop starts with, and what the controls
// share: colours from the parent, notifications, mnemonics and line breaks.
#include "platform/win32/user32/controls.h"

#include <algorithm>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

LRESULT DesktopWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void AddSystemClass(DesktopState &state, const char *name, WNDPROC proc, UINT style)
{
    WindowClass c;
    c.name = name;
    c.proc = proc;
    c.style = style;
    c.cursor = LoadCursorA(nullptr, IDC_ARROW);
    c.system = true;
    std::string key = name;
    state.classes.emplace(key, c);
}

}  // namespace

void RegisterSystemClasses(DesktopState &state)
{
    AddSystemClass(state, "BUTTON", ButtonProc, CS_DBLCLKS);
    AddSystemClass(state, "STATIC", StaticProc, 0);
    AddSystemClass(state, "EDIT", EditProc, CS_DBLCLKS);
    AddSystemClass(state, "LISTBOX", ListBoxProc, CS_DBLCLKS);
    AddSystemClass(state, "#32770", DialogWindowProc, 0);
    AddSystemClass(state, "#32769", DesktopWindowProc, 0);
    state.classes["EDIT"].cursor = LoadCursorA(nullptr, IDC_IBEAM);
    // The desktop window: the whole screen, behind every window.
    state.desktopWindow = CreateWindowExA(0, "#32769", "", WS_POPUP | WS_CLIPCHILDREN, 0, 0, state.settings.width,
                                          state.settings.height, nullptr, nullptr, nullptr, nullptr);
    auto &t = state.topLevel;
    t.erase(std::remove(t.begin(), t.end(), state.desktopWindow), t.end());
}

HBRUSH ControlColor(HWND control, UINT msg, HDC hdc)
{
    const HWND parent = GetParent(control);
    LRESULT brush = parent != nullptr ? SendMessageA(parent, msg, reinterpret_cast<WPARAM>(hdc),
                                                     reinterpret_cast<LPARAM>(control))
                                      : 0;
    if (brush == 0) {
        brush = DefWindowProcA(control, msg, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(control));
    }
    return reinterpret_cast<HBRUSH>(brush);
}

void NotifyParent(HWND control, WORD code)
{
    Window *w = FindWindow(control);
    if (w == nullptr || w->parent == nullptr) {
        return;
    }
    SendMessageA(w->parent, WM_COMMAND, MAKELONG(static_cast<WORD>(w->id), code), reinterpret_cast<LPARAM>(control));
}

int ControlFont(HWND control)
{
    Window *w = FindWindow(control);
    return FontOf(w == nullptr ? nullptr : w->font);
}

std::string StripMnemonic(const std::string &text, int &underline)
{
    underline = -1;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != '&' && underline < 0) {
                underline = static_cast<int>(out.size());
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> BreakLines(int font, const std::string &source, int width, bool wrap)
{
    // Tabs stop every eight characters, as DrawText's DT_EXPANDTABS sets them.
    std::string text;
    for (char c : source) {
        if (c != '\t') {
            text.push_back(c);
            continue;
        }
        const std::size_t column = text.size() - (text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        text.append(8 - column % 8, ' ');
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string paragraph = text.substr(start, end - start);
        if (!paragraph.empty() && paragraph.back() == '\r') {
            paragraph.pop_back();
        }
        if (!wrap || TextWidth(font, paragraph) <= width) {
            lines.push_back(paragraph);
        } else {
            std::string line;
            std::size_t at = 0;
            while (at < paragraph.size()) {
                std::size_t next = paragraph.find(' ', at);
                const std::string word = paragraph.substr(at, next == std::string::npos ? std::string::npos : next - at);
                const std::string candidate = line.empty() ? word : line + " " + word;
                if (!line.empty() && TextWidth(font, candidate) > width) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                if (next == std::string::npos) {
                    break;
                }
                at = next + 1;
            }
            lines.push_back(line);
        }
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

void DrawMnemonicText(HDC hdc, int font, int x, int y, const std::string &line, int underline, COLORREF color)
{
    DrawTextLine(hdc, font, x, y, line, color);
    if (underline >= 0 && underline < static_cast<int>(line.size())) {
        const int left = x + TextWidth(font, line.substr(0, static_cast<std::size_t>(underline)));
        const int width = TextWidth(font, line.substr(static_cast<std::size_t>(underline), 1));
        const int baseline = y + State().fonts.Metrics(font).ascent + 1;
        DeviceContext *dc = FindDc(hdc);
        if (dc != nullptr) {
            FillScreenRect(*dc, RECT{left + dc->origin.x, baseline + dc->origin.y, left + width + dc->origin.x,
                                     baseline + 1 + dc->origin.y},
                           color);
        }
    }
}

void DrawFocusRectangle(HDC hdc, const RECT &r, COLORREF color)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr) {
        return;
    }
    for (LONG x = r.left; x < r.right; ++x) {
        if ((x - r.left) % 2 == 0) {
            PlotScreen(*dc, x + dc->origin.x, r.top + dc->origin.y, color);
            PlotScreen(*dc, x + dc->origin.x, r.bottom - 1 + dc->origin.y, color);
        }
    }
    for (LONG y = r.top; y < r.bottom; ++y) {
        if ((y - r.top) % 2 == 0) {
            PlotScreen(*dc, r.left + dc->origin.x, y + dc->origin.y, color);
            PlotScreen(*dc, r.right - 1 + dc->origin.x, y + dc->origin.y, color);
        }
    }
}

POINT MousePoint(LPARAM lParam)
{
    return POINT{static_cast<std::int16_t>(LOWORD(static_cast<DWORD_PTR>(lParam))),
                 static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(lParam)))};
}

}  // namespace win32::detail
