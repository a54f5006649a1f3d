// Pages of the installer's shape, built as its templates are, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/user32/dialog_template.h"
#include "platform/win32/user32/winuser.h"

// The welcome page of the installer (10 point) and its options page (8 point).
inline std::vector<std::uint8_t> WelcomeTemplate()
{
    win32::DialogTemplateBuilder d(10, 19, 196, 90);
    d.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("JEX Vandrel Setup").Font(10, "MS Sans Serif");
    d.DefPushButton("&Continue", 1003, 47, 66, 43, 16)
        .PushButton("&Exit", 105, 107, 66, 43, 16)
        .Icon(120, -1, 15, 10, 18, 20)
        .LText("Welcome to the JEX Vandrel for Windows Setup program.", -1, 40, 10, 135, 17)
        .LText("This program will install Vandrel onto your system.", 1004, 15, 35, 169, 19);
    return d.Bytes();
}

inline std::vector<std::uint8_t> OptionsTemplate()
{
    win32::DialogTemplateBuilder d(0, 0, 259, 127);
    d.Style(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_VISIBLE).Caption("JEX Vandrel Setup").Font(8, "MS Sans Serif");
    d.DefPushButton("&Continue", 1003, 28, 100, 57, 20)
        .PushButton("&Back", 1000, 101, 100, 57, 20)
        .PushButton("&Exit", 105, 174, 100, 57, 20)
        .AutoCheckBox("JEX Vandrel", 1005, 22, 22, 87, 10)
        .EditText(1001, 140, 56, 97, 12, ES_AUTOHSCROLL)
        .GroupBox("Options", -1, 7, 7, 245, 68);
    return d.Bytes();
}
