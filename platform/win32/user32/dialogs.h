// Internal interface of the dialog manager, for the message box and the
// automation: making a dialog from a parsed template and running its modal
// loop.
#pragma once

#include <string>

#include "platform/win32/user32/desktop_state.h"
#include "platform/win32/user32/dialog_template.h"

namespace win32::detail {

struct DialogExtras {
    bool messageBox = false;
    std::string boxText;
    UINT boxType = 0;
};

// Creates the dialog and its controls, sends WM_INITDIALOG, and shows a
// modeless dialog whose template has WS_VISIBLE. Returns nullptr when the
// window could not be made or the dialog destroyed itself.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate &t, int templateId, HWND owner,
                              DLGPROC proc, LPARAM param, bool modal, const DialogExtras *extras);

// Disables the owner, shows and paints the dialog, runs the modal loop until
// EndDialog (or WM_QUIT, which is posted again), destroys the dialog and
// returns its result (0 when WM_QUIT ended it).
INT_PTR RunModalDialog(HWND hwnd, HWND owner);

bool IsPushButton(const Window &w);
bool IsEditControl(const Window &w);

}  // namespace win32::detail
