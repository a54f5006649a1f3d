#include "setup/system/group_description.h"

#include <cstdlib>
#include <cstring>

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The first `stop` character at or after `p` within the line, or null when
// the line (or the text) ends first.
char *FindInLine(char *p, char stop)
{
    for (; *p != '\0' && !IsLineEnd(*p); ++p) {
        if (*p == stop)
            return p;
    }
    return nullptr;
}

// The start of the line after the one `p` is in; null at the end of the text.
char *NextLine(char *p)
{
    while (*p != '\0' && !IsLineEnd(*p))
        ++p;
    if (*p == '\0')
        return nullptr;
    while (IsLineEnd(*p))
        ++p;
    return *p == '\0' ? nullptr : p;
}

// A quoted text at `p`: cuts it at its closing quote and returns its first
// character; `*after` is the character after the quote. Null when `p` does
// not open a quote that closes in the line.
char *CutQuoted(char *p, char **after)
{
    if (*p != '"')
        return nullptr;
    char *close = FindInLine(p + 1, '"');
    if (close == nullptr)
        return nullptr;
    *close = '\0';
    *after = close + 1;
    return p + 1;
}

// A field from `p` up to the next comma, which is cut; `*after` is the
// character after the comma. Null when no comma follows in the line.
char *CutField(char *p, char **after)
{
    char *comma = FindInLine(p, ',');
    if (comma == nullptr)
        return nullptr;
    *comma = '\0';
    *after = comma + 1;
    return p;
}

// The last field of a line: up to the next comma or the line end, which
// must be there (a line cut by the end of the text is incomplete).
char *CutLastField(char *p, char **after)
{
    char *end = p;
    while (*end != '\0' && *end != ',' && !IsLineEnd(*end))
        ++end;
    if (*end == '\0')
        return nullptr;
    *after = IsLineEnd(*end) ? end : end + 1;
    *end = '\0';
    return p;
}

// Reads one item line at `line`. False when a field is missing.
bool CutItem(char *line, GROUP_ITEM *item, char **rest)
{
    char *p = line;
    if ((item->name = CutQuoted(p, &p)) == nullptr)
        return false;
    if (*p++ != ',')
        return false;
    if ((item->commandLine = CutQuoted(p, &p)) == nullptr)
        return false;
    if (*p++ != ',')
        return false;
    if ((item->defaultDir = CutField(p, &p)) == nullptr)
        return false;
    if ((item->iconPath = CutField(p, &p)) == nullptr)
        return false;
    for (int skip = 0; skip < 2; ++skip) {
        if (CutField(p, &p) == nullptr)
            return false;
    }
    if ((item->iconIndex = CutLastField(p, &p)) == nullptr)
        return false;
    *rest = p;
    return true;
}

}  // namespace

int AnnouncedItemCount(const char *text)
{
    // "Name",File,Count,...: the count follows the second comma after the
    // quoted name, all in the first line.
    const char *p = text;
    if (*p != '"')
        return 0;
    ++p;
    while (*p != '"') {
        if (*p == '\0' || IsLineEnd(*p))
            return 0;
        ++p;
    }
    for (int comma = 0; comma < 2; ++comma) {
        while (*p != ',') {
            if (*p == '\0' || IsLineEnd(*p))
                return 0;
            ++p;
        }
        ++p;
    }
    const long count = std::strtol(p, nullptr, 10);
    if (count <= 0)
        return 0;
    return count > GROUP_ITEMS_MAX ? GROUP_ITEMS_MAX : static_cast<int>(count);
}

int ParseGroupDescription(char *text, GROUP_ITEM *items, int capacity)
{
    int count = 0;
    char *p = NextLine(text);
    while (count < capacity && p != nullptr) {
        // Item lines open with a double quote; anything else is passed over.
        if (*p == '"') {
            char *rest = nullptr;
            if (!CutItem(p, &items[count], &rest))
                break;
            ++count;
            p = rest;
            if (*p == '\0')
                break;
        }
        p = NextLine(p);
    }
    return count;
}
