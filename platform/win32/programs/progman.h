// Program Manager, as the machine runs it when the settings say so
// ([progman] runs, system_state.h): the DDE server of service and topic
// "PROGMAN" (platform/win32/ddeml/ddeml.h). It keeps the machine's program
// groups in groups.toml in the machine's folder, written whole or not at
// all after each change.
//
// Execute strings hold one or more bracketed commands, run in order; the
// first that fails ends the execute, which then fails (the commands before
// it stay done):
//
//   [CreateGroup(Name[,GroupFile])]   makes the group (an existing one is
//                                     kept) and makes it the current group
//   [ShowGroup(Name,ShowCommand)]     shows it (1 to 8, kept) and makes it
//                                     the current group; fails when missing
//   [AddItem(CmdLine[,Name[,IconPath[,IconIndex[,xPos,yPos[,DefDir[,
//            HotKey[,fMinimize]]]]]]])]
//                                     adds an item to the current group:
//                                     without a name, the program's file
//                                     name without extension; without an
//                                     icon path, the program; without a
//                                     default directory, the program's
//                                     directory; without a position, the
//                                     next place in the group
//   [ReplaceItem(Name)]               deletes the item and lets the next
//                                     AddItem take its place
//   [DeleteItem(Name)]                deletes the item of the current group
//   [DeleteGroup(Name)]               deletes the group
//
// Arguments are separated by commas; double quotes group text with commas
// and blanks and are removed; blanks around an argument are dropped; names
// compare without regard to case. The program of a command line is the
// text up to the first ".EXE", ".COM", ".BAT" or ".PIF" followed by a blank
// or the end, else the first word.
//
// A request of an item that names a group is answered with the group's
// description, in CF_TEXT, lines ending in CR LF:
//
//   "Name",GroupFile,ItemCount,ShowCommand
//   "Item name","Command line",DefDir,IconPath,xPos,yPos,IconIndex,HotKey,fMinimize
//   ...
//
// The item "Groups" (when no group has that name) lists the group names,
// one per line.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/machine/machine.h"

namespace win32 {

struct ProgmanItem {
    std::string name;
    std::string command;
    std::string directory;
    std::string iconPath;
    int iconIndex = 0;
    int x = 0;
    int y = 0;
    int hotKey = 0;
    bool minimize = false;
};

struct ProgmanGroup {
    std::string name;
    std::string file;     // the group file's path Program Manager reports
    int showCommand = 1;  // the last ShowGroup's command
    std::vector<ProgmanItem> items;
};

// The groups kept in a machine folder; empty when there are none. False
// with a message naming the line for a groups.toml that cannot be read.
bool LoadProgmanGroups(const std::string &machineFolder, std::vector<ProgmanGroup> &groups,
                       std::string &error);
// Writes them whole or not at all; 0 or the errno of the failure.
int SaveProgmanGroups(const std::string &machineFolder, const std::vector<ProgmanGroup> &groups);

// The group description of a request (see above).
std::string GroupDescription(const ProgmanGroup &group);

// True when Program Manager runs in the machine.
bool ProgmanRuns(Machine &machine);
// Runs the commands of an execute string; true when all succeeded.
bool ProgmanExecute(Machine &machine, const std::string &commands);
// The answer to a request of `item`; false when there is none.
bool ProgmanRequest(Machine &machine, const std::string &item, std::string &answer);

}  // namespace win32
