// The installer's resources: the templates of its eight dialogs, written as
// a resource script, and the program icon 120 shown by the main window's
// class and by the icon control of every page.
#pragma once

#include <cstdint>
#include <vector>

// Dialog ids (the step commands that open them carry the same numbers).
inline constexpr int DLG_WELCOME = 100;
inline constexpr int DLG_DIRECTORY = 101;
inline constexpr int DLG_VERSION_LIST = 102;
inline constexpr int DLG_CONFIRM = 103;
inline constexpr int DLG_COPY = 104;
inline constexpr int DLG_EXIT_CONFIRM = 105;
inline constexpr int DLG_OPTIONS = 106;
inline constexpr int DLG_PLEASE_WAIT = 107;

// Resource id of the program icon (RT_GROUP_ICON) and of its one image (RT_ICON).
inline constexpr int PROGRAM_ICON = 120;
inline constexpr int PROGRAM_ICON_IMAGE = 1;

// The resource script text of dialogs 100 to 107 (DIALOG statements).
const char *PageTemplateScript();

// The icon's group entry (the RT_GROUP_ICON bytes naming image
// PROGRAM_ICON_IMAGE) and its 32 x 32 image, a 16-colour device-independent
// bitmap followed by its AND mask, as resource compilers store them.
std::vector<std::uint8_t> ProgramIconGroup();
std::vector<std::uint8_t> ProgramIconImage();
