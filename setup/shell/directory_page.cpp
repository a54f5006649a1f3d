// Page 101, the directory page: the typed install directory, its rules,
// the free space of its drive and the question before a recorded version
// is overwritten.
#include <cstdio>
#include <cstring>

#include "common/version_signature.h"
#include "platform/win32/kernel32/crt.h"
#include "setup/engine/install_history.h"
#include "setup/engine/profile_text.h"
#include "setup/engine/version_signature_scan.h"
#include "setup/shell/pages.h"
#include "setup/shell/painting.h"
#include "setup/shell/setup_state.h"
#include "setup/shell/shell.h"

namespace {

constexpr int EDIT_DIRECTORY = 1001;

void ReadEditField(HWND page)
{
    GetDlgItemTextA(page, EDIT_DIRECTORY, gSetup.installDir, DIR_TEXT_MAX + 1);
}

// Keeps the user on the page with the field focused and all its text
// selected; the text stays as it is.
void FocusEditField(HWND page)
{
    HWND field = GetDlgItem(page, EDIT_DIRECTORY);
    SetFocus(field);
    SendMessageA(field, EM_SETSEL, 0, -1);
}

// Keeps the user on the page: the field shows `installDir`, focused and selected.
void StayOnPage(HWND page)
{
    SetDlgItemTextA(page, EDIT_DIRECTORY, gSetup.installDir);
    FocusEditField(page);
}

// The space test. Returns 1 when the install fits; 0 after its box, having
// ended the page (no space: the page opens anew) or left it open (no drive).
int CheckFreeSpace(HWND page)
{
    char root[4] = {gSetup.installDir[0], gSetup.installDir[1], gSetup.installDir[2], '\0'};
    char drive[3] = {gSetup.installDir[0], gSetup.installDir[1], '\0'};
    int ok = 0;
    const unsigned long long available = AvailableBytes(root, &ok);
    if (!ok) {
        // Nothing can be copied to a drive whose space cannot be read.
        char text[160];
        std::snprintf(text, sizeof text,
                      "Setup cannot read the free space on drive %s.\n\nPlease enter a path on "
                      "another drive.",
                      drive);
        MessageBoxA(page, text, "Setup", MB_OK | MB_ICONEXCLAMATION);
        StayOnPage(page);
        return 0;
    }
    if (gSetup.bytesRequired <= available)
        return 1;
    char text[200];
    std::snprintf(text, sizeof text,
                  "There is not enough free space on drive %s\n\nSpace Required:  %lu\nSpace "
                  "Available:  %lu\n",
                  drive, static_cast<unsigned long>(gSetup.bytesRequired),
                  static_cast<unsigned long>(available));
    MessageBoxA(page, text, "Setup", MB_OK | MB_ICONEXCLAMATION);
    EndPage(page, STEP_DIRECTORY);
    return 0;
}

// Asks before a recorded version in `installDir` is overwritten. Returns 1
// to go on (setupMode is then 1), 0 to stay on the page.
int ConfirmOverwrite(HWND page)
{
    for (int k = 1; k <= GetRecordCount() && k <= LastRecordNumber(); ++k) {
        char directory[HISTORY_DIR_MAX + 1];
        ReadRecordDirectory(k, directory);
        if (CompareTextIgnoringCase(directory, gSetup.installDir) != 0)
            continue;
        std::uint8_t record[VERSION_SIGNATURE_SIZE];
        char program[DIR_TEXT_MAX + 16];
        std::snprintf(program, sizeof program, "%s\\ZORUVO.EXE", gSetup.installDir);
        bool found = ReadVersionSignature(program, record);
        if (!found) {
            std::snprintf(program, sizeof program, "%s\\ZORUVO32.EXE", gSetup.installDir);
            found = ReadVersionSignature(program, record);
        }
        char question[320];
        if (found) {
            std::snprintf(question, sizeof question,
                          "JEX Vandrel v%d.%c%c\nis already installed in:\n\n     %s\n\nDo you "
                          "want to overwrite it?",
                          record[25], record[26], record[27], gSetup.installDir);
        } else {
            // The program files changed since start-up: no version to show.
            std::snprintf(
                question, sizeof question,
                "JEX Vandrel\nis already installed in:\n\n     %s\n\nDo you want to overwrite it?",
                gSetup.installDir);
        }
        if (MessageBoxA(page, question, "Setup", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            gSetup.setupMode = SETUP_MODE_FRESH;
            StayOnPage(page);
            return 0;
        }
        gSetup.setupMode = SETUP_MODE_REPLACE;
    }
    return 1;
}

void OnContinue(HWND page)
{
    ReadEditField(page);
    // A directory too long for the paths of its files would take none of
    // them (each copy refused unreported) and still end "successful".
    if (!IsValidPathName(gSetup.installDir) ||
        !CompleteInstallDir(gSetup.installDir, gSetup.sourceDir) ||
        !InstallDirHoldsItsFiles(gSetup.installDir)) {
        ShowInfo(gSetup.mainWindow, "The pathname you have entered is invalid.");
        gSetup.setupMode = SETUP_MODE_FRESH;
        StayOnPage(page);
        return;
    }
    if (!CheckFreeSpace(page))
        return;
    if (_access(gSetup.installDir, 0) != 0) {
        char question[200];
        std::snprintf(question, sizeof question,
                      "The path %s does not exist.\nWould you like to create it?",
                      gSetup.installDir);
        if (MessageBoxA(page, question, "Setup", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
            // The field keeps the text as typed, not the completed path.
            FocusEditField(page);
            return;
        }
        EndPage(page, STEP_OPTIONS);
        return;
    }
    if (!ConfirmOverwrite(page))
        return;
    EndPage(page, STEP_OPTIONS);
}

}  // namespace

INT_PTR CALLBACK DirectoryPageProc(HWND page, UINT message, WPARAM wParam, LPARAM)
{
    INT_PTR colors = 0;
    if (AnswerPageColors(message, wParam, &colors))
        return colors;
    switch (message) {
    case WM_INITDIALOG:
        CenterPage(gSetup.mainWindow, page);
        gSetup.setupMode = SETUP_MODE_FRESH;
        SetDlgItemTextA(page, EDIT_DIRECTORY, gSetup.installDir);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case 102:
            ReadEditField(page);
            EndPage(page, STEP_VERSION_LIST);
            return TRUE;
        case 105:
            gSetup.exitReturnStep = STEP_DIRECTORY;
            ReadEditField(page);
            EndPage(page, STEP_EXIT_CONFIRM);
            return TRUE;
        case 1003: OnContinue(page); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}
