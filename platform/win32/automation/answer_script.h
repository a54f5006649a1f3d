// Answer scripts: what a person expects the program to show, and how to
// answer it, for unattended runs. One statement a line; "#" starts a
// comment outside quotes; texts are in double quotes, where only \" stands
// for something else (a quote), so Windows paths are written as they are.
//
//   timeout 20                        seconds a step may wait (default 10)
//   dialog 101                        expect the dialog of template 101
//       type 1001 "C:\Zoruvo"         type into edit field 1001 (replacing its text)
//       press 1003                    press control 1003
//   box "overwrite it?"               expect a message box whose text contains this
//       answer yes                    ok, cancel, yes, no, retry, abort or ignore
//   whenever box title "Change Disks" a rule: whenever such a box shows up
//       insert disk                   the disk the box asks for ("Disk #2"), or: insert disk 2
//       answer ok
//   end                               expect the program to end
//
// Other actions: check ID on|off, select ID LINE (from 0), key enter|escape|
// tab|space, expect ID "TEXT" (the control's text), screenshot "FILE.png"
// (relative to the script's folder). Expectations are met in order; a rule
// (whenever ...) applies at any point, as often as its window shows up.
// When the program shows something else than the next expectation, the run
// fails naming both and the script line; a program that stays busy fails
// after the timeout.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/win32/automation/session.h"

namespace win32::automation {

struct ScriptAction {
    enum class Kind { Type, Press, Check, Select, Key, Answer, InsertDisk, Screenshot, ExpectText };
    Kind kind = Kind::Press;
    int line = 0;
    int id = 0;          // control id; for Key the virtual key; for Answer the button
    int number = -1;     // Select: the line; InsertDisk: the disk (-1: from the box text)
    bool on = false;     // Check
    std::string text;    // Type, ExpectText, Screenshot
};

struct ScriptStep {
    enum class Kind { Dialog, Box, BoxTitle, End };
    Kind kind = Kind::Dialog;
    int line = 0;
    int id = 0;
    std::string text;
    std::vector<ScriptAction> actions;
    // "dialog 101", "message box with \"overwrite it?\""...
    std::string Describe() const;
    bool Matches(const Shown &shown) const;
};

struct AnswerScript {
    std::vector<ScriptStep> steps;   // in order
    std::vector<ScriptStep> rules;   // whenever ...
    std::chrono::milliseconds timeout{10000};
    std::string folder;              // where relative screenshot paths go
};

// Returns false with "line N: ..." in `error` for a statement it cannot read.
bool ParseAnswerScript(const std::string &text, AnswerScript &script, std::string &error);
bool LoadAnswerScript(const std::string &path, AnswerScript &script, std::string &error);

// Runs the script against the program the session started.
bool RunAnswerScript(Session &session, const AnswerScript &script, std::string &error);

// An unattended run in one call, as the jex runner makes it: starts
// `program` on the desktop, answers it with the script (the hook inserts
// the disks asked for), and waits for the program to end. Returns false
// with the script's or the program's error; `exitCode` is set when the
// program ended.
bool RunUnattended(Desktop &desktop, std::function<int()> program, const AnswerScript &script,
                   std::function<bool(int disk, std::string &error)> insertDisk, int &exitCode, std::string &error);

}  // namespace win32::automation
