// Automation of a program's windows, for tests and unattended runs.
//
// The program runs on its own UI thread, started by the session. Whenever
// the program waits for input (its queue is empty and nothing needs
// painting) its thread parks and the session may look at the screen and
// give input; the program runs again as soon as input was given. So every
// check sees a settled screen, and a wait never needs a guess: when the
// program waits for input and shows something other than what was
// expected, the wait fails at once, naming what is shown. A program that
// stays busy fails the wait after the session's timeout.
//
// All calls are made from the thread that owns the session (the test); the
// session must end before its desktop. Between the session's calls the
// test may itself make Win32 calls (read a window, post a message) only
// right after a call that left the program parked (WaitForInput, Current,
// ReadControl, the Wait... calls), never while the program runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/user32/desktop.h"
#include "platform/win32/user32/winuser.h"

namespace win32::automation {

// What is in front on the screen.
struct Shown {
    enum class Kind { Nothing, Dialog, MessageBox, Window };
    Kind kind = Kind::Nothing;
    HWND window = nullptr;
    int templateId = 0;        // dialogs from a resource template
    std::string title;
    std::string text;          // message boxes
    UINT boxType = 0;          // message boxes: the MB_* flags
    // "dialog 101 \"JEX Vandrel Setup\"", "message box \"Setup\": \"The path...\"".
    std::string Describe() const;
};

struct ControlState {
    std::string className;
    std::string text;
    bool enabled = false;
    bool visible = false;
    bool focused = false;
    UINT check = 0;                   // buttons: BST_*
    int selected = -1;                // list boxes
    std::vector<std::string> lines;   // list boxes
    RECT rect{};                      // screen coordinates
};

class Session {
public:
    explicit Session(Desktop &desktop, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Ends a program that is still running: its waits for input then find
    // that no input can come, and its message loops end.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // Called by "insert disk N" (the machine's runner puts disk N of the
    // medium in the drive); returns false with an error when it cannot.
    void SetInsertDiskHook(std::function<bool(int disk, std::string &error)> hook) { insertDisk_ = std::move(hook); }

    // Runs the program (for example the installer's entry point) on the UI thread.
    void Start(std::function<int()> program);

    // Waits until the program waits for input; false when it ended or stayed busy.
    bool WaitForInput(std::string &error);
    // What is shown now (after waiting for the program to wait for input).
    bool Current(Shown &shown, std::string &error);
    bool WaitForDialog(int templateId, std::string &error);
    // A message box whose text contains `textPart` (blanks and line breaks
    // compare as one blank); an empty part matches any box.
    bool WaitForMessageBox(const std::string &textPart, std::string &error);
    bool WaitForEnd(int &exitCode, std::string &error);

    // Acts on the window in front.
    bool ReadControl(int id, ControlState &state, std::string &error);
    bool Press(int id, std::string &error);
    // Focuses the edit field, selects all of it and types `text`.
    bool Type(int id, const std::string &text, std::string &error);
    // Sets a check box to the wanted state, pressing it when needed.
    bool SetCheck(int id, bool checked, std::string &error);
    // Chooses the list box line with this index, as a click on it does.
    bool Select(int id, int line, std::string &error);
    // Moves the mouse to a screen point (the window under it gets
    // WM_SETCURSOR and WM_MOUSEMOVE), or clicks there (a double click when asked).
    bool MoveMouse(int x, int y, std::string &error);
    bool Click(int x, int y, bool doubleClick, std::string &error);
    // The cursor the program set last (SetCursor).
    HCURSOR Cursor();
    // A key press and release (VK_RETURN, VK_ESCAPE, VK_TAB...), to the focus.
    bool Key(WPARAM virtualKey, std::string &error);
    // Alt with a letter: the mnemonic of a control ("&Back" has "b").
    bool Mnemonic(char letter, std::string &error);
    // Presses a message box's button (IDOK, IDYES...).
    bool Answer(int button, std::string &error);
    bool InsertDisk(int disk, std::string &error);
    bool Screenshot(const std::string &path, std::string &error);

    bool finished() const;

private:
    bool Park();        // UI thread: wait for the session
    void Resume();      // session: let the UI thread run again
    bool Acquire(std::string &error);
    Shown Front() const;
    HWND FindControl(const Shown &front, int id, std::string &error) const;

    Desktop &desktop_;
    std::chrono::milliseconds timeout_;
    std::function<bool(int, std::string &)> insertDisk_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool parked_ = false;
    bool detached_ = false;
    bool finished_ = false;
    int exitCode_ = 0;
    std::string failure_;  // an exception that ended the program
};

// Blanks and line breaks compared as one blank.
std::string NormalizeBlanks(const std::string &text);

}  // namespace win32::automation
