// Screen painting: the blue gradient of the maximised main window, the
// centring of pages over it, the colours of pages and their controls, and
// the frame of the copy page's progress bar.
#pragma once

#include "platform/win32/gdi32/wingdi.h"
#include "platform/win32/user32/winuser.h"

// Paints 65 bands of equal height h = client height / 64 + 1 over the
// window's client area, band i in RGB(0, 0, 255 - 3i); bands below the
// client area are clipped.
void PaintBackground(HWND window, HDC dc);

// Moves `page` (size kept, not activated) so that its centre lies on the
// centre of `owner`'s window rectangle.
void CenterPage(HWND owner, HWND page);

// Sets the page background (`pageColorIndex`) and text (COLOR_WINDOWTEXT)
// colours into `dc` and returns the page brush: the answer to the
// WM_CTLCOLOR... messages.
HBRUSH SetPageColors(HDC dc);

// Paints the progress bar's frame, its five ticks and their labels into
// the copy page and sets `progressRect` from the text metrics of `dc`.
void PaintProgressFrame(HDC dc, HWND page);

// Fills the progress bar's inner columns [from, to), counted from the inner
// bar's left edge (progressRect left + 1), between progressRect top + 2 and
// bottom - 2, in the system colour `pageColorIndex` with its red and green
// bytes inverted. Nothing when the range is empty.
void PaintProgressFill(HDC dc, int from, int to);

// The one page brush, a solid brush of the system colour `pageColorIndex`,
// owned by the main window: made when first needed, null when it cannot be
// made.
HBRUSH PageBrush();
// Deletes the page brush and makes it anew (WM_SYSCOLORCHANGE).
void RecreatePageBrush();
// Deletes the page brush if one exists (WM_DESTROY).
void DeletePageBrush();
// Starts a run without a page brush: one kept from an earlier run in the
// same process belonged to a screen that is gone.
void ForgetPageBrush();

// Paints whatever part of the window's background is invalid, as WM_PAINT
// would, and validates it.
void PaintInvalidBackground(HWND window);
