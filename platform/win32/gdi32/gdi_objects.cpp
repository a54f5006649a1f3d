// GDI objects: brushes, pens, fonts and regions, kept in a table of the
// desktop and handed out as handles that are checked on every use.
#include <algorithm>

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/internal.h"

namespace win32::detail {

namespace {

HGDIOBJ AddObject(DesktopState &state, GdiObject object)
{
    const std::uintptr_t value = state.nextGdi;
    state.nextGdi += 4;
    state.gdiObjects.emplace(value, std::move(object));
    return reinterpret_cast<HGDIOBJ>(value);
}

}  // namespace

GdiObject *FindGdiObject(HGDIOBJ handle)
{
    DesktopState &state = State();
    auto found = state.gdiObjects.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == state.gdiObjects.end() ? nullptr : &found->second;
}

void CreateStockObjects(DesktopState &state)
{
    auto stock = [&](GdiKind kind, int index, COLORREF color, bool hollow) {
        GdiObject o;
        o.kind = kind;
        o.stock = true;
        o.hollow = hollow;
        o.color = color;
        state.stock[static_cast<std::size_t>(index)] = AddObject(state, o);
    };
    auto brush = [&](int index, COLORREF color, bool hollow) { stock(GdiKind::Brush, index, color, hollow); };
    auto pen = [&](int index, COLORREF color, bool hollow) { stock(GdiKind::Pen, index, color, hollow); };
    brush(WHITE_BRUSH, RGB(255, 255, 255), false);
    brush(LTGRAY_BRUSH, RGB(192, 192, 192), false);
    brush(GRAY_BRUSH, RGB(128, 128, 128), false);
    brush(DKGRAY_BRUSH, RGB(64, 64, 64), false);
    brush(BLACK_BRUSH, RGB(0, 0, 0), false);
    brush(NULL_BRUSH, 0, true);
    pen(WHITE_PEN, RGB(255, 255, 255), false);
    pen(BLACK_PEN, RGB(0, 0, 0), false);
    pen(NULL_PEN, 0, true);
    // The system font of device contexts: bold, 16 pixels high.
    GdiObject system;
    system.kind = GdiKind::Font;
    system.stock = true;
    system.font = state.fonts.Get(gdi::SystemFont());
    state.stock[SYSTEM_FONT] = AddObject(state, system);
    GdiObject gui;
    gui.kind = GdiKind::Font;
    gui.stock = true;
    gui.font = state.fonts.Get(gdi::SansSerif(8, false));
    state.stock[DEFAULT_GUI_FONT] = AddObject(state, gui);
}

bool BrushColor(HBRUSH brush, COLORREF &color)
{
    DesktopState &state = State();
    const auto value = reinterpret_cast<std::uintptr_t>(brush);
    // A system colour index + 1 stands for a brush of that colour.
    if (value >= 1 && value <= static_cast<std::uintptr_t>(kSysColorCount)) {
        color = state.sysColors[value - 1];
        return true;
    }
    GdiObject *o = FindGdiObject(brush);
    if (o == nullptr || o->kind != GdiKind::Brush || o->hollow) {
        return false;
    }
    color = o->sysColor >= 0 ? state.sysColors[static_cast<std::size_t>(o->sysColor)] : o->color;
    return true;
}

int FontOf(HGDIOBJ hfont)
{
    GdiObject *o = hfont == nullptr ? nullptr : FindGdiObject(hfont);
    if (o == nullptr || o->kind != GdiKind::Font) {
        o = FindGdiObject(State().stock[SYSTEM_FONT]);
    }
    return o->font;
}

HFONT CreateDialogFont(int pointSize, bool bold)
{
    DesktopState &state = State();
    GdiObject o;
    o.kind = GdiKind::Font;
    o.font = state.fonts.Get(gdi::SansSerif(pointSize, bold));
    return static_cast<HFONT>(AddObject(state, o));
}

}  // namespace win32::detail

using namespace win32::detail;

HBRUSH CreateSolidBrush(COLORREF color)
{
    GdiObject o;
    o.kind = GdiKind::Brush;
    o.color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(AddObject(State(), o));
}

HBRUSH GetSysColorBrush(int nIndex)
{
    if (nIndex < 0 || nIndex >= kSysColorCount) {
        return nullptr;
    }
    DesktopState &state = State();
    for (auto &[value, o] : state.gdiObjects) {
        if (o.kind == GdiKind::Brush && o.stock && o.sysColor == nIndex) {
            return reinterpret_cast<HBRUSH>(value);
        }
    }
    GdiObject o;
    o.kind = GdiKind::Brush;
    o.stock = true;
    o.sysColor = nIndex;
    return static_cast<HBRUSH>(AddObject(state, o));
}

HGDIOBJ GetStockObject(int i)
{
    if (i < 0 || i >= static_cast<int>(State().stock.size())) {
        return nullptr;
    }
    return State().stock[static_cast<std::size_t>(i)];
}

// Stock objects are never deleted (the call succeeds and does nothing); an
// object still selected into a device context is refused, as on NT.
BOOL DeleteObject(HGDIOBJ ho)
{
    DesktopState &state = State();
    auto found = state.gdiObjects.find(reinterpret_cast<std::uintptr_t>(ho));
    if (found == state.gdiObjects.end()) {
        return FALSE;
    }
    if (found->second.stock) {
        return TRUE;
    }
    for (const auto &[value, dc] : state.dcs) {
        if (dc.brush == ho || dc.pen == ho || dc.font == ho) {
            return FALSE;
        }
    }
    state.gdiObjects.erase(found);
    return TRUE;
}

HRGN CreateRectRgn(int x1, int y1, int x2, int y2)
{
    GdiObject o;
    o.kind = GdiKind::Region;
    o.region = win32::gdi::Region(RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
    return static_cast<HRGN>(AddObject(State(), o));
}
