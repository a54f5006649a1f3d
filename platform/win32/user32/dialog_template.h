// Dialog templates in their Win32 binary layout (DLGTEMPLATE followed by
// DLGITEMTEMPLATE records; DLGTEMPLATEEX is read as well), a reader that
// checks every field against the end of the data, and a builder whose calls
// follow the statements of a resource script's DIALOG block:
//
//   DialogTemplateBuilder dlg(10, 19, 196, 90);
//   dlg.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE)
//      .Caption("Welcome").Font(10, "MS Sans Serif")
//      .DefPushButton("&Continue", 1003, 47, 66, 43, 16)
//      .Icon(120, -1, 15, 10, 18, 20)
//      .LText("Welcome to Setup.", -1, 40, 10, 135, 17);
//   AddResource(instance, RT_DIALOG, MAKEINTRESOURCE(100), dlg.Bytes());
//
// Each statement adds WS_CHILD | WS_VISIBLE and the default styles the
// resource compiler gives it; the `style` argument is added to those.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/user32/winuser.h"

namespace win32 {

struct DialogItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    int id = 0;                        // -1 stays -1 (0xFFFF in the record)
    std::string className;             // "BUTTON", "EDIT", "STATIC", "LISTBOX"... for the atoms
    std::string text;
    int textOrdinal = -1;              // a resource id given instead of a text (icons)
    std::vector<std::uint8_t> creationData;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::string menu;
    std::string className;             // empty: the dialog class
    std::string caption;
    int pointSize = 0;                 // with DS_SETFONT
    std::string faceName;
    std::vector<DialogItem> items;
};

// Reads a template of `size` bytes. Returns false with `error` saying which
// field runs past the end or is malformed.
bool ParseDialogTemplate(const std::uint8_t *data, std::size_t size, DialogTemplate &out, std::string &error);

class DialogTemplateBuilder {
public:
    DialogTemplateBuilder(int x, int y, int cx, int cy);

    DialogTemplateBuilder &Style(DWORD style);
    DialogTemplateBuilder &ExStyle(DWORD exStyle);
    DialogTemplateBuilder &Caption(const std::string &caption);
    DialogTemplateBuilder &Font(int pointSize, const std::string &faceName);  // sets DS_SETFONT

    DialogTemplateBuilder &DefPushButton(const std::string &text, int id, int x, int y, int cx, int cy,
                                         DWORD style = 0);
    DialogTemplateBuilder &PushButton(const std::string &text, int id, int x, int y, int cx, int cy, DWORD style = 0);
    DialogTemplateBuilder &AutoCheckBox(const std::string &text, int id, int x, int y, int cx, int cy,
                                        DWORD style = 0);
    DialogTemplateBuilder &GroupBox(const std::string &text, int id, int x, int y, int cx, int cy, DWORD style = 0);
    DialogTemplateBuilder &LText(const std::string &text, int id, int x, int y, int cx, int cy, DWORD style = 0);
    DialogTemplateBuilder &CText(const std::string &text, int id, int x, int y, int cx, int cy, DWORD style = 0);
    DialogTemplateBuilder &Icon(int iconId, int id, int x, int y, int cx, int cy, DWORD style = 0);
    DialogTemplateBuilder &EditText(int id, int x, int y, int cx, int cy, DWORD style = 0);
    DialogTemplateBuilder &ListBox(int id, int x, int y, int cx, int cy, DWORD style = 0);
    // CONTROL statement: any class and the full style (WS_CHILD is added).
    DialogTemplateBuilder &Control(const std::string &text, int id, const std::string &className, DWORD style, int x,
                                   int y, int cx, int cy, DWORD exStyle = 0);

    // An item exactly as given: its style is not added to.
    DialogTemplateBuilder &Item(DialogItem item);

    const DialogTemplate &Template() const { return template_; }
    // The DLGTEMPLATE bytes.
    std::vector<std::uint8_t> Bytes() const;

private:
    DialogTemplateBuilder &Add(DialogItem item);
    DialogTemplate template_;
};

}  // namespace win32
