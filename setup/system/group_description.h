// The group description Program Manager answers to a request of a group's
// name, in CF_TEXT with lines ending in CR LF:
//
//   "Group name",Group file,Item count,Show command
//   "Item name","Command line",DefDir,IconPath,xPos,yPos,IconIndex,HotKey,fMinimize
//   ...
//
// The text comes from another program and is parsed with bounds: an empty
// or damaged text gives no items, a count larger than the lines that
// follow gives the items that are there, and an item line that is
// incomplete (cut by the end of the text, or missing a field) ends the list.
#pragma once

// One program item as the uninstall reads it back: five texts cut out of
// the description in place.
struct GROUP_ITEM {
    const char *name;
    const char *commandLine;
    const char *defaultDir;
    const char *iconPath;
    const char *iconIndex;
};

// At most this many items are read: more lines of the shortest form do not
// fit in the 4096 bytes of an answer.
inline constexpr int GROUP_ITEMS_MAX = 256;

// The item count the first line of `text` announces; 0 when there is no
// usable first line. Never more than GROUP_ITEMS_MAX.
int AnnouncedItemCount(const char *text);

// Cuts up to `capacity` items out of `text` (NUL-terminated, changed in
// place) into `items`, in the order of the lines. Returns the number read.
int ParseGroupDescription(char *text, GROUP_ITEM *items, int capacity);
