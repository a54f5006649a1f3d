// Shared helpers of the predefined control classes (BUTTON, STATIC, EDIT,
// LISTBOX) and their window procedures.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/user32/desktop_state.h"

namespace win32::detail {

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Asks the parent for the control's colours (WM_CTLCOLOR* with the control's
// DC); the parent's answer sets the DC's colours and gives the brush.
HBRUSH ControlColor(HWND control, UINT msg, HDC hdc);
// Sends WM_COMMAND with a notification code to the control's parent.
void NotifyParent(HWND control, WORD code);
// The font id the control draws with (its WM_SETFONT font).
int ControlFont(HWND control);

// Text with "&" marking the mnemonic: the text without the marks and the
// index of the underlined character (-1 when none). "&&" is one "&".
std::string StripMnemonic(const std::string &text, int &underline);
// Lines of `source` broken at "\n" and, with wrap, at blanks so that each
// fits in `width` pixels (a word longer than the width stays whole); tabs
// become blanks up to the next multiple of eight characters.
std::vector<std::string> BreakLines(int font, const std::string &source, int width, bool wrap);
// Draws a line of text with its mnemonic underlined, in `color`.
void DrawMnemonicText(HDC hdc, int font, int x, int y, const std::string &line, int underline, COLORREF color);
// The dotted focus rectangle.
void DrawFocusRectangle(HDC hdc, const RECT &r, COLORREF color);
// A client-coordinate point from a mouse message's lParam.
POINT MousePoint(LPARAM lParam);

}  // namespace win32::detail
