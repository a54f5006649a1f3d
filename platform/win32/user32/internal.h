// Internal operations shared by the files of user32/ and gdi32/: window
// geometry, visibility, painting and the classes and objects every desktop
// starts with. None of them is a Win32 call.
#pragma once

#include <string>

#include "platform/win32/gdi32/region.h"
#include "platform/win32/user32/desktop_state.h"

namespace win32::detail {

// Start-up of a desktop.
void LoadColorScheme(WindowsKind kind, std::array<COLORREF, kSysColorCount> &colors);
void CreateStockObjects(DesktopState &state);
void RegisterSystemClasses(DesktopState &state);

// Geometry, in screen coordinates.
RECT WindowScreenRect(const Window &w);
RECT ClientScreenRect(const Window &w);
// Frame thickness and caption height that a style gives.
void FrameMetrics(DWORD style, DWORD exStyle, int &border, int &caption);
// True when the window and all its ancestors are visible.
bool ReallyVisible(const Window &w);
// The part of `area` (screen coordinates) in which `w` may draw: inside its
// ancestors' client areas, outside windows in front of it and, with
// WS_CLIPCHILDREN, outside its visible children.
gdi::Region VisibleRegion(const Window &w, const RECT &area);
// The top-level window that holds `w`.
Window *TopLevelOf(Window *w);

// Painting.
// Marks `area` (screen coordinates) of `w` invalid, and of its children unless
// it clips them; with erase the background is erased at BeginPaint.
void InvalidateScreenArea(Window &w, const RECT &area, bool erase, bool frame, bool allChildren = false);
// Invalidates whatever lies under `area` on the screen: the windows behind a
// window that was hidden, moved or destroyed.
void InvalidateScreenBehind(const RECT &area, HWND except);
// Draws the frame and caption of every window whose frame is dirty.
void PaintDirtyFrames();
void DrawFrame(Window &w);
// A window (and its descendants, parent first) whose client update region is
// not empty, or nullptr.
Window *NextWindowToPaint();
// Sends WM_PAINT to `w` and then to its children that still need it.
void PaintNow(Window &w, bool children);

// Draws the edges of the classic 3D look.
void DrawEdge3D(HDC hdc, RECT r, int topLeftOuter, int bottomRightOuter, int topLeftInner, int bottomRightInner);
void FillScreenRect(DeviceContext &dc, const RECT &area, COLORREF color);
void PlotScreen(DeviceContext &dc, int x, int y, COLORREF color);

// Device contexts and GDI objects.
GdiObject *FindGdiObject(HGDIOBJ handle);
DeviceContext *FindDc(HDC hdc);
HDC CreateWindowDc(Window *w, bool client, const gdi::Region *limit);
void FreeDc(HDC hdc);
HBRUSH ClassBackgroundBrush(const Window &w);
// COLORREF of a brush handle (solid brushes, stock brushes, colour index + 1);
// false for a hollow or unknown brush.
bool BrushColor(HBRUSH brush, COLORREF &color);

// The font id that drawing with `hfont` uses (the system font for nullptr).
int FontOf(HGDIOBJ hfont);
HFONT CreateDialogFont(int pointSize, bool bold);
// Text helpers for the controls: draws `text` in `font`, clipped by the DC.
void DrawTextLine(HDC hdc, int font, int x, int y, const std::string &text, COLORREF color);
int TextWidth(int font, const std::string &text);

// Messages.
void Activate(Window *w);
// Ends the modal loops on top of the queue as WM_QUIT does.
bool WaitForInput();
void ReleaseWindowRecords(Window &w);
void TraceEvent(const std::string &event);

}  // namespace win32::detail
