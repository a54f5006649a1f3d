// Dialog templates written as a resource script's DIALOG statement, read into
// the same template the builder makes:
//
//   100 DIALOG 10, 19, 196, 90
//   STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
//   CAPTION "JEX Vandrel Setup"
//   FONT 10, "MS Sans Serif"
//   BEGIN
//       DEFPUSHBUTTON   "&Continue", 1003, 47, 66, 43, 16
//       ICON            120, -1, 15, 10, 18, 20
//       EDITTEXT        1001, 46, 90, 161, 12, ES_AUTOHSCROLL
//       CONTROL         "JEX Vandrel", 1005, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 22, 22, 87, 10
//   END
//
// Statements: DEFPUSHBUTTON, PUSHBUTTON, AUTOCHECKBOX, CHECKBOX, GROUPBOX,
// LTEXT, CTEXT, RTEXT, ICON, EDITTEXT, LISTBOX and CONTROL, each with the
// default styles the resource compiler gives it; a style list may add names
// and numbers with "|" and take default bits away with "NOT name". Texts are
// in double quotes, with "" for a quote and \n, \t and \\ as escapes.
// "//" starts a comment. Several dialogs may follow one another.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/user32/dialog_template.h"

namespace win32 {

struct ScriptDialog {
    int id = 0;
    DialogTemplate dialog;
    std::vector<std::uint8_t> bytes;  // DLGTEMPLATE layout
};

// Returns false with "line N: ..." when a statement cannot be read.
bool ParseResourceScript(const std::string &text, std::vector<ScriptDialog> &dialogs, std::string &error);

// Reads the script and adds each dialog to the module as an RT_DIALOG resource.
bool AddResourceScript(HINSTANCE module, const std::string &text, std::string &error);

}  // namespace win32
