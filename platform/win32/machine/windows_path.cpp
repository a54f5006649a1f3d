#include "platform/win32/machine/windows_path.h"

#include <cctype>
#include <cstring>

#include "platform/win32/include/winerror.h"

namespace win32 {
namespace {

char Fold(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool BadNameChar(unsigned char c, bool allowWildcards)
{
    if (c < 0x20) return true;
    if (c == '*' || c == '?') return !allowWildcards;
    return std::strchr("<>:\"|", c) != nullptr;
}

// Glob with '*' and '?' over a folded name.
bool Glob(const char *p, const char *n)
{
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*n != '\0') {
        if (*p == '?' || (*p != '*' && Fold(*p) == Fold(*n))) {
            ++p;
            ++n;
        } else if (*p == '*') {
            star = p++;
            resume = n;
        } else if (star != nullptr) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace

std::string WindowsPath::Text() const
{
    std::string text{drive, ':', '\\'};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text += '\\';
        text += parts[i];
    }
    return text;
}

DWORD ParseWindowsPath(const char *path, const std::string &cwd, WindowsPath &out, bool allowWildcards)
{
    if (path == nullptr || *path == '\0') return ERROR_BAD_PATHNAME;
    std::string text(path);
    for (char &c : text) {
        if (c == '/') c = '\\';
    }
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') return ERROR_PATH_NOT_FOUND;

    WindowsPath result;
    std::size_t pos = 0;
    bool absolute = false;
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        result.drive = Fold(text[0]);
        pos = 2;
    }
    if (pos < text.size() && text[pos] == '\\') {
        absolute = true;
    }
    if (result.drive == 0 || !absolute) {
        // Relative to the current directory (of the current drive; other
        // drives have their root as current directory here).
        WindowsPath base;
        if (cwd.size() >= 3 && cwd[1] == ':') {
            base.drive = Fold(cwd[0]);
            if (result.drive == 0 || result.drive == base.drive) {
                DWORD e = ParseWindowsPath(cwd.c_str(), "", base);
                if (e != 0) return e;
            } else {
                base.drive = result.drive;
            }
        } else {
            base.drive = result.drive != 0 ? result.drive : 'C';
        }
        if (result.drive == 0) result.drive = base.drive;
        if (!absolute) result.parts = base.parts;
    }

    while (pos < text.size()) {
        std::size_t end = text.find('\\', pos);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!result.parts.empty()) result.parts.pop_back();
            continue;
        }
        // Win32 drops trailing dots and blanks of every name ("a.txt." is
        // "a.txt"); a name of only dots beyond ".." names the directory.
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name.empty()) continue;
        for (unsigned char c : name) {
            if (BadNameChar(c, allowWildcards)) return ERROR_INVALID_NAME;
        }
        result.parts.push_back(name);
    }
    if (result.Text().size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    out = std::move(result);
    return 0;
}

bool IsDeviceName(const std::string &name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char &c : base) c = Fold(c);
    if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

bool EqualNoCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

bool MatchesWildcard(const std::string &pattern, const std::string &name)
{
    if (pattern == "*" || pattern == "*.*") return true;
    if (Glob(pattern.c_str(), name.c_str())) return true;
    // "NAME.*" also finds "NAME"; "NAME." finds only names without a dot.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos) {
        return Glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    }
    if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string::npos) {
        return Glob(pattern.substr(0, pattern.size() - 1).c_str(), name.c_str());
    }
    return false;
}

}  // namespace win32
