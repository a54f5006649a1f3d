// The installer's shell: the entry, the main window and the step sequencer.
// Every step is a WM_COMMAND code posted to the main window with lParam 0
// and run in posting order, by the message loop or by the modal loop of the
// open page.
#pragma once

#include "platform/win32/user32/winuser.h"

// Step commands.
inline constexpr int STEP_WELCOME = 100;
inline constexpr int STEP_DIRECTORY = 101;
inline constexpr int STEP_VERSION_LIST = 102;
inline constexpr int STEP_CONFIRM = 103;
inline constexpr int STEP_COPY = 104;
inline constexpr int STEP_EXIT_CONFIRM = 105;
inline constexpr int STEP_OPTIONS = 106;
inline constexpr int STEP_WAIT_ON = 118;
inline constexpr int STEP_WAIT_OFF = 119;
inline constexpr int STEP_FAILURE = 501;
inline constexpr int STEP_START_COPY = 502;  // the copy page's own, never the main window's
inline constexpr int STEP_SUCCESS = 503;
inline constexpr int STEP_PROGRAM_GROUP = 505;
inline constexpr int STEP_SYSTEM_WORK = 506;
inline constexpr int STEP_RECORD = 508;

// How setup ended, for the program that runs it (the exit code is always
// the final WM_QUIT's 0). Kept while setup runs.
enum SetupEnding : int {
    ENDING_NONE = 0,   // still running, or ended before any ending was noted
    ENDING_STARTUP,    // the start-up ended the program before any page
    ENDING_SUCCESS,    // installed (or uninstalled); no restart asked for
    ENDING_RESTART,    // ExitWindowsEx was called and succeeded
    ENDING_FAILURE,    // step 501 after a failing step, or a failed uninstall
    ENDING_CANCELLED,  // the user left: Exit confirmed, or an uninstall cancelled
};

struct SETUP_RESULT {
    int ending;       // SetupEnding
    int currentStep;  // the step command being run
    int failedStep;   // ENDING_FAILURE: the step that posted 501
};
extern SETUP_RESULT gSetupResult;

// Runs setup: the start-up, then the message loop until WM_QUIT. Returns the
// quit code, or 0 when the start-up ended the program.
int RunSetup(HINSTANCE instance, const char *commandLine);

// Start-up pieces, each used once by RunSetup.
// 1 when the command line selects uninstall mode: it equals "-uninstall"
// ignoring case.
int IsUninstallCommandLine(const char *commandLine);
// The OS kind of the running Windows, or `fallback` when GetVersionExA fails.
int DetectOsKind(int fallback);
// Sets driverSubdir, driverFileName and on the 95/98 kinds pageColorIndex
// and the default installDir, then scriptPath and historyPath.
void SetKindDefaults();

// Posts a step command to the main window. Posting 501 notes the step being
// run as the failed one.
void PostStep(int step);
// Ends a page: posts `step`, then ends the modal dialog.
void EndPage(HWND page, int step);
// Ends setup: posts WM_DESTROY to the main window, noting `ending` unless
// one was noted before.
void EndSetup(int ending);
// Notes how setup ends, unless an ending was noted before.
void NoteEnding(int ending);

// The main window's procedure and the step commands it runs.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RunStep(HWND window, int step);
// The restart prompt of step 503.
void AskForRestart();
