#include "setup/shell/page_templates.h"

// Dialog units throughout. Pages 100 to 106 have a caption and a modal frame
// but no system menu, so they have no close button; 107 is a bordered popup.
static const char kPageTemplates[] = R"(
100 DIALOG 10, 19, 196, 90
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "JEX Vandrel Setup"
FONT 10, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON   "&Continue", 1003, 47, 66, 43, 16
    PUSHBUTTON      "&Exit", 105, 107, 66, 43, 16
    ICON            120, -1, 15, 10, 18, 20
    LTEXT           "Welcome to the JEX Vandrel for Windows Setup program.", -1, 40, 10, 135, 17
    LTEXT           "This program will install Vandrel onto your system.", 1004, 15, 35, 169, 19
END

101 DIALOG 0, 0, 236, 143
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "JEX Vandrel Setup"
FONT 10, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON   "&Continue", 1003, 19, 114, 58, 17
    PUSHBUTTON      "&Install History", 102, 89, 114, 58, 17
    PUSHBUTTON      "&Exit", 105, 159, 114, 58, 17
    EDITTEXT        1001, 46, 90, 161, 12, ES_AUTOHSCROLL
    ICON            120, -1, 17, 12, 18, 20
    LTEXT           "The setup program will copy the Vandrel files into the directory you choose, and new icons will be added to your desktop.", -1, 46, 11, 161, 26
    LTEXT           "Please enter the name of the path where you'd like to install JEX Vandrel.  To see a list of other versions of JEX Vandrel installed on your system, choose 'Install History'.", -1, 46, 46, 163, 35
    LTEXT           "Path:", -1, 26, 92, 18, 8
END

102 DIALOG 0, 0, 275, 163
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
FONT 10, "MS Sans Serif"
BEGIN
    PUSHBUTTON      "OK", 1, 86, 142, 43, 16
    PUSHBUTTON      "&Cancel", 2, 146, 142, 43, 16
    CONTROL         "", 1000, "ListBox", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, 33, 58, 216, 74
    ICON            120, -1, 8, 13, 18, 20
    LTEXT           "Setup has detected the following versions of JEX Vandrel installed on your system.", -1, 33, 13, 216, 18
    LTEXT           "To replace an existing version of Vandrel, click on that version and then choose OK.", 1001, 33, 34, 214, 16
END

103 DIALOG 0, 0, 211, 96
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "JEX Vandrel Setup"
FONT 10, "MS Sans Serif"
BEGIN
    ICON            120, -1, 15, 10, 18, 20
    LTEXT           "JEX Vandrel will now be installed in the directory:", -1, 41, 12, 136, 18
    LTEXT           "", 1008, 62, 35, 134, 10
    LTEXT           "Proceed with the installation?", -1, 41, 50, 109, 10
    DEFPUSHBUTTON   "&Continue", 1003, 23, 71, 43, 16
    PUSHBUTTON      "&Back", 1000, 83, 71, 43, 16
    PUSHBUTTON      "&Exit", 105, 143, 71, 43, 16
END

104 DIALOG 0, 0, 194, 135
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "JEX Vandrel Setup"
FONT 10, "MS Sans Serif"
BEGIN
    LTEXT           "Please wait while Setup installs the files for JEX Vandrel.", -1, 43, 11, 112, 17
    ICON            120, -1, 17, 11, 18, 20
    LTEXT           "", 1013, 12, 42, 168, 42
END

105 DIALOG 0, 0, 196, 92
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "JEX Vandrel Setup"
FONT 10, "MS Sans Serif"
BEGIN
    ICON            120, -1, 15, 10, 18, 20
    LTEXT           "The Setup Process is not complete.  If you exit now, Vandrel may not be installed correctly.", -1, 40, 10, 146, 26
    LTEXT           "You may run the setup program again at a later time to complete the installation of JEX Vandrel.", -1, 15, 44, 174, 17
    DEFPUSHBUTTON   "&Back", 1000, 47, 69, 43, 16
    PUSHBUTTON      "&Exit", 501, 107, 69, 43, 16
END

106 DIALOG 0, 0, 259, 127
STYLE DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION
CAPTION "JEX Vandrel Setup"
FONT 8, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON   "&Continue", 1003, 28, 100, 57, 20
    PUSHBUTTON      "&Back", 1000, 101, 100, 57, 20
    PUSHBUTTON      "&Exit", 105, 174, 100, 57, 20
    AUTOCHECKBOX    "JEX Vandrel", 1005, 22, 22, 87, 10
    AUTOCHECKBOX    "Update JEX driver", 1007, 140, 22, 97, 10
    AUTOCHECKBOX    "Communications Server", 1009, 22, 39, 87, 10
    AUTOCHECKBOX    "Enable Broadcast Service", 1010, 140, 39, 97, 10
    AUTOCHECKBOX    "SNMP System Agent", 1006, 22, 56, 87, 10
    LTEXT           "In the Options list, select the items you want installed; clear the items you do not want installed.", -1, 12, 78, 236, 17
    GROUPBOX        "Options", -1, 7, 7, 245, 68
END

107 DIALOG 0, 0, 107, 50
STYLE WS_POPUP | WS_VISIBLE | WS_BORDER
FONT 10, "MS Sans Serif"
BEGIN
    LTEXT           "Please Wait...", -1, 32, 21, 53, 8
END
)";

const char *PageTemplateScript()
{
    return kPageTemplates;
}

namespace {

void Put16(std::vector<std::uint8_t> &b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t> &b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The picture, top row first, one letter per pixel: a grey disk drive with
// a blue label and a white slot on a transparent background ('.').
//   k black, b blue, w white, g grey, d dark grey
const char *const kPicture[32] = {
    "................................", "................................",
    "................................", "....dddddddddddddddddddddddd....",
    "....dggggggggggggggggggggggk....", "....dgwwwwwwwwwwwwwwwwwwwwgk....",
    "....dgwbbbbbbbbbbbbbbbbbbwgk....", "....dgwbwwwwwwwwwwwwwwwwbwgk....",
    "....dgwbwbbbbbbbbbbbbbbwbwgk....", "....dgwbwwwwwwwwwwwwwwwwbwgk....",
    "....dgwbwbbbbbbbbbbbbbbwbwgk....", "....dgwbwwwwwwwwwwwwwwwwbwgk....",
    "....dgwbbbbbbbbbbbbbbbbbbwgk....", "....dgwwwwwwwwwwwwwwwwwwwwgk....",
    "....dggggggggggggggggggggggk....", "....dggggggggggggggggggggggk....",
    "....dggggkkkkkkkkkkkkkkggggk....", "....dggggkwwwwwwwwwwwwkggggk....",
    "....dggggkkkkkkkkkkkkkkggggk....", "....dggggggggggggggggggggggk....",
    "....dggbbggggggggggggggggggk....", "....dggbbggggggggggggggggggk....",
    "....dggggggggggggggggggggggk....", "....dkkkkkkkkkkkkkkkkkkkkkkk....",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
};

// Palette index of a picture letter.
unsigned PaletteIndex(char c)
{
    switch (c) {
    case 'b': return 1;
    case 'w': return 2;
    case 'g': return 3;
    case 'd': return 4;
    default: return 0;  // black, and the transparent pixels under the mask
    }
}

}  // namespace

std::vector<std::uint8_t> ProgramIconImage()
{
    std::vector<std::uint8_t> b;
    Put32(b, 40);  // biSize
    Put32(b, 32);  // biWidth
    Put32(b, 64);  // biHeight: image and mask
    Put16(b, 1);   // biPlanes
    Put16(b, 4);   // biBitCount
    Put32(b, 0);   // biCompression
    Put32(b, 0);   // biSizeImage
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 16);  // biClrUsed
    Put32(b, 0);
    // Blue, green, red, reserved.
    const std::uint8_t palette[16][4] = {
        {0, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}, {192, 192, 192, 0}, {128, 128, 128, 0}};
    for (const auto &entry : palette) {
        b.insert(b.end(), entry, entry + 4);
    }
    for (int row = 31; row >= 0; --row) {  // bottom row first
        for (int x = 0; x < 32; x += 2) {
            b.push_back(static_cast<std::uint8_t>(PaletteIndex(kPicture[row][x]) << 4 |
                                                  PaletteIndex(kPicture[row][x + 1])));
        }
    }
    for (int row = 31; row >= 0; --row) {  // mask: 1 is transparent
        for (int x = 0; x < 32; x += 8) {
            unsigned bits = 0;
            for (int i = 0; i < 8; ++i) {
                bits = bits << 1 | (kPicture[row][x + i] == '.' ? 1u : 0u);
            }
            b.push_back(static_cast<std::uint8_t>(bits));
        }
    }
    return b;
}

std::vector<std::uint8_t> ProgramIconGroup()
{
    std::vector<std::uint8_t> g;
    Put16(g, 0);      // reserved
    Put16(g, 1);      // type: icon
    Put16(g, 1);      // count
    g.push_back(32);  // width
    g.push_back(32);  // height
    g.push_back(16);  // colours
    g.push_back(0);
    Put16(g, 1);  // planes
    Put16(g, 4);  // bit count
    Put32(g, static_cast<std::uint32_t>(ProgramIconImage().size()));
    Put16(g, PROGRAM_ICON_IMAGE);
    return g;
}
