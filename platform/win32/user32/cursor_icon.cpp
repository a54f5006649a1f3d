// Cursors, icons and sounds. Stock cursors and icons are built in (the icons
// are drawn as simple pictures in the spirit of the classic ones); a
// module's icon comes from its RT_GROUP_ICON and RT_ICON resources, whose
// images are device-independent bitmaps with an AND mask.
#include <cmath>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"
#include "platform/win32/user32/resources.h"
#include "platform/win32/user32/winuser.h"

namespace win32::detail {

namespace {

constexpr int kIconSize = 32;
constexpr COLORREF kTransparent = 0xFF000000;

std::uint32_t Le(const std::vector<std::uint8_t> &b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

// A 32 x 32 BITMAPINFOHEADER image of 1, 4, 8, 24 or 32 bits with its mask.
bool DecodeIconImage(const std::vector<std::uint8_t> &b, std::vector<COLORREF> &out)
{
    if (b.size() < 40 || Le(b, 0, 4) < 40) {
        return false;
    }
    const std::size_t header = Le(b, 0, 4);
    const int width = static_cast<std::int32_t>(Le(b, 4, 4));
    const int height = static_cast<std::int32_t>(Le(b, 8, 4)) / 2;
    const int bits = static_cast<int>(Le(b, 14, 2));
    if (width != kIconSize || height != kIconSize || Le(b, 16, 4) != 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        return false;
    }
    const std::size_t colors = bits <= 8 ? (Le(b, 32, 4) != 0 ? Le(b, 32, 4) : (1u << bits)) : 0;
    const std::size_t palette = header;
    const std::size_t pixels = palette + colors * 4;
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    const std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t mask = pixels + stride * height;
    if (colors > 256 || mask + maskStride * height > b.size()) {
        return false;
    }
    out.assign(kIconSize * kIconSize, kTransparent);
    for (int y = 0; y < height; ++y) {
        const std::size_t row = pixels + stride * static_cast<std::size_t>(height - 1 - y);
        const std::size_t maskRow = mask + maskStride * static_cast<std::size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            if ((b[maskRow + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1) {
                continue;
            }
            COLORREF c = 0;
            if (bits >= 24) {
                const std::size_t at = row + static_cast<std::size_t>(x) * (bits / 8);
                c = RGB(b[at + 2], b[at + 1], b[at]);
            } else {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                const unsigned index = (b[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= colors) {
                    return false;
                }
                const std::size_t at = palette + index * 4;
                c = RGB(b[at + 2], b[at + 1], b[at]);
            }
            out[static_cast<std::size_t>(y) * kIconSize + static_cast<std::size_t>(x)] = c;
        }
    }
    return true;
}

// The image id a group icon names: the first 32 x 32 entry, else the first.
bool GroupIconImage(const std::vector<std::uint8_t> &g, WORD &id)
{
    if (g.size() < 6) {
        return false;
    }
    const std::size_t count = Le(g, 4, 2);
    if (count == 0 || g.size() < 6 + count * 14) {
        return false;
    }
    id = static_cast<WORD>(Le(g, 6 + 12, 2));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + i * 14;
        if (g[at] == kIconSize && g[at + 1] == kIconSize) {
            id = static_cast<WORD>(Le(g, at + 12, 2));
            return true;
        }
    }
    return true;
}

HICON AddIcon(Icon icon)
{
    DesktopState &state = State();
    const std::uintptr_t value = state.nextIcon;
    state.nextIcon += 4;
    state.icons.emplace(value, std::move(icon));
    return reinterpret_cast<HICON>(value);
}

HICON StockHandle(int id)
{
    DesktopState &state = State();
    for (const auto &[value, icon] : state.icons) {
        if (icon.stockId == id) {
            return reinterpret_cast<HICON>(value);
        }
    }
    Icon icon;
    icon.stockId = id;
    return AddIcon(icon);
}

// The built-in pictures: a white "i" on blue, a white "?" on blue, a black
// "!" on a yellow triangle, a white cross on red, a window for the rest.
void DrawStockIcon(HDC hdc, int x, int y, int id)
{
    DeviceContext *dc = FindDc(hdc);
    if (dc == nullptr) {
        return;
    }
    auto plot = [&](int px, int py, COLORREF c) { PlotScreen(*dc, dc->origin.x + x + px, dc->origin.y + y + py, c); };
    for (int py = 0; py < kIconSize; ++py) {
        for (int px = 0; px < kIconSize; ++px) {
            const double dx = px - 15.5;
            const double dy = py - 15.5;
            const bool disc = dx * dx + dy * dy <= 15.0 * 15.0;
            switch (id) {
            case 32516:  // IDI_ASTERISK
            case 32514:  // IDI_QUESTION
                if (disc) {
                    plot(px, py, RGB(0, 0, 255));
                }
                break;
            case 32515:  // IDI_EXCLAMATION
                if (py >= 2 && py <= 29 && std::abs(dx) <= (py - 2) * 0.55) {
                    plot(px, py, RGB(255, 255, 0));
                }
                break;
            case 32513:  // IDI_HAND
                if (disc) {
                    plot(px, py, RGB(255, 0, 0));
                }
                break;
            default:
                if (px >= 2 && px < 30 && py >= 4 && py < 28) {
                    plot(px, py, py < 9 ? RGB(0, 0, 128) : RGB(255, 255, 255));
                }
                break;
            }
        }
    }
    const int font = State().fonts.Get(gdi::FontRequest{22, true});
    const char *mark = id == 32516 ? "i" : id == 32514 ? "?" : id == 32515 ? "!" : id == 32513 ? "X" : "";
    const COLORREF ink = id == 32515 ? RGB(0, 0, 0) : RGB(255, 255, 255);
    const int width = TextWidth(font, mark);
    DrawTextLine(hdc, font, x + (kIconSize - width) / 2, y + 6, mark, ink);
}

}  // namespace

}  // namespace win32::detail

using namespace win32::detail;

// nullptr as module: the stock icons; a module's icon from its resources, or
// nullptr when it has none of that name.
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName)
{
    if (lpIconName == nullptr) {
        return nullptr;
    }
    if (hInstance == nullptr) {
        if (!IS_INTRESOURCE(lpIconName)) {
            return nullptr;
        }
        return StockHandle(static_cast<int>(reinterpret_cast<std::uintptr_t>(lpIconName)));
    }
    const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(hInstance)) + "/" +
                            win32::ResourceNameKey(lpIconName);
    DesktopState &state = State();
    if (auto cached = state.moduleIcons.find(key); cached != state.moduleIcons.end()) {
        return cached->second;
    }
    std::vector<std::uint8_t> bytes;
    WORD imageId = 0;
    if (win32::FindResourceBytes(hInstance, RT_GROUP_ICON, lpIconName, bytes) && GroupIconImage(bytes, imageId)) {
        if (!win32::FindResourceBytes(hInstance, RT_ICON, MAKEINTRESOURCEA(imageId), bytes)) {
            return nullptr;
        }
    } else if (!win32::FindResourceBytes(hInstance, RT_ICON, lpIconName, bytes)) {
        return nullptr;
    }
    Icon icon;
    if (!DecodeIconImage(bytes, icon.pixels)) {
        TraceEvent("icon resource unreadable");
        return nullptr;
    }
    const HICON handle = AddIcon(std::move(icon));
    state.moduleIcons.emplace(key, handle);
    return handle;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR lpCursorName)
{
    if (lpCursorName == nullptr || !IS_INTRESOURCE(lpCursorName)) {
        return nullptr;
    }
    return StockHandle(static_cast<int>(reinterpret_cast<std::uintptr_t>(lpCursorName)) + 0x10000);
}

BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon)
{
    DesktopState &state = State();
    auto found = state.icons.find(reinterpret_cast<std::uintptr_t>(hIcon));
    DeviceContext *dc = FindDc(hDC);
    if (found == state.icons.end() || dc == nullptr) {
        return FALSE;
    }
    const Icon &icon = found->second;
    if (icon.pixels.empty()) {
        DrawStockIcon(hDC, X, Y, icon.stockId);
        return TRUE;
    }
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            const COLORREF c = icon.pixels[static_cast<std::size_t>(y) * kIconSize + static_cast<std::size_t>(x)];
            if (c != kTransparent) {
                PlotScreen(*dc, dc->origin.x + X + x, dc->origin.y + Y + y, c);
            }
        }
    }
    return TRUE;
}

HCURSOR SetCursor(HCURSOR hCursor)
{
    DesktopState &state = State();
    const HCURSOR previous = state.cursor;
    state.cursor = hCursor;
    return previous;
}

HCURSOR GetCursor() { return State().cursor; }

// The display count: the cursor shows while it is 0 or more.
int ShowCursor(BOOL bShow)
{
    DesktopState &state = State();
    state.cursorCount += bShow ? 1 : -1;
    return state.cursorCount;
}

BOOL MessageBeep(UINT uType)
{
    DesktopState &state = State();
    state.beeps.push_back(uType);
    state.Trace("beep " + std::to_string(uType));
    return TRUE;
}
