#include "platform/win32/kernel32/profile_file.h"

#include "platform/win32/machine/windows_path.h"

namespace win32 {
namespace {

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n';
}

std::string Trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool ProfileSectionLine(const std::string &line, std::string &name)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    const std::size_t close = t.find(']');
    name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

bool ProfileKeyLine(const std::string &line, std::string &key, std::string &value)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

ProfileFile::ProfileFile(const std::string &text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(line);
        pos = end + 1;
    }
}

long ProfileFile::FindSection(const std::string &section) const
{
    std::string name;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (ProfileSectionLine(lines_[i], name) && EqualNoCase(name, section)) return static_cast<long>(i);
    }
    return -1;
}

std::size_t ProfileFile::SectionEnd(std::size_t header) const
{
    std::string name;
    std::size_t i = header + 1;
    while (i < lines_.size() && !ProfileSectionLine(lines_[i], name)) ++i;
    return i;
}

long ProfileFile::FindKey(const std::string &section, const std::string &key) const
{
    const long header = FindSection(section);
    if (header < 0) return -1;
    std::string k, v;
    const std::size_t end = SectionEnd(static_cast<std::size_t>(header));
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        if (ProfileKeyLine(lines_[i], k, v) && EqualNoCase(k, key)) return static_cast<long>(i);
    }
    return -1;
}

std::vector<std::string> ProfileFile::SectionNames() const
{
    std::vector<std::string> names;
    std::string name;
    for (const std::string &line : lines_) {
        if (ProfileSectionLine(line, name)) names.push_back(name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> ProfileFile::Entries(const std::string &section) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    const long header = FindSection(section);
    if (header < 0) return entries;
    std::string k, v;
    const std::size_t end = SectionEnd(static_cast<std::size_t>(header));
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        if (ProfileKeyLine(lines_[i], k, v)) entries.emplace_back(k, v);
    }
    return entries;
}

std::vector<std::string> ProfileFile::KeyNames(const std::string &section) const
{
    std::vector<std::string> names;
    for (const auto &entry : Entries(section)) names.push_back(entry.first);
    return names;
}

bool ProfileFile::Value(const std::string &section, const std::string &key, std::string &value) const
{
    const long line = FindKey(section, key);
    if (line < 0) return false;
    std::string k;
    return ProfileKeyLine(lines_[static_cast<std::size_t>(line)], k, value);
}

void ProfileFile::Set(const std::string &section, const std::string &key, const std::string &value)
{
    const std::string text = key + "=" + value;
    if (long line = FindKey(section, key); line >= 0) {
        lines_[static_cast<std::size_t>(line)] = text;
        return;
    }
    const long header = FindSection(section);
    if (header < 0) {
        lines_.push_back("[" + section + "]");
        lines_.push_back(text);
        return;
    }
    std::size_t at = SectionEnd(static_cast<std::size_t>(header));
    while (at > static_cast<std::size_t>(header) + 1 && Trim(lines_[at - 1]).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<long>(at), text);
}

bool ProfileFile::RemoveKey(const std::string &section, const std::string &key)
{
    const long line = FindKey(section, key);
    if (line < 0) return false;
    lines_.erase(lines_.begin() + line);
    return true;
}

bool ProfileFile::RemoveSection(const std::string &section)
{
    const long header = FindSection(section);
    if (header < 0) return false;
    const std::size_t end = SectionEnd(static_cast<std::size_t>(header));
    lines_.erase(lines_.begin() + header, lines_.begin() + static_cast<long>(end));
    return true;
}

std::string ProfileFile::Text() const
{
    std::string text;
    for (const std::string &line : lines_) text += line + "\r\n";
    return text;
}

}  // namespace win32
