// The text of a profile (INI) file, edited as Windows edits it: every line
// that a change does not touch stays exactly as it was (comments, blank
// lines, odd spacing, keys given twice), changed and new lines are written
// as "key=value", and lines end in CR LF.
//
// A section starts at a line whose first non-blank character is "[" and is
// named by the text up to "]" (or the line's end), trimmed. In a section, a
// line with "=" is a key whose name (before the first "=") and value (after
// it) are trimmed of blanks; a line without "=" and a line starting with
// ";" are kept but are no keys. Names compare without regard to case; with
// a section or key given twice, the first one counts. Lines before the
// first section belong to no section.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace win32 {

class ProfileFile {
public:
    // Splits `text` into lines (CR LF or LF).
    explicit ProfileFile(const std::string &text = {});

    // Section names in file order; a section given twice is named twice.
    std::vector<std::string> SectionNames() const;
    // Key names of the first section of that name, in file order, repeated
    // names included.
    std::vector<std::string> KeyNames(const std::string &section) const;
    // The keys of the section with their values (trimmed, quotes kept), in
    // file order, repeated keys included (WININIT.INI [Rename] holds many
    // NUL keys).
    std::vector<std::pair<std::string, std::string>> Entries(const std::string &section) const;
    // The trimmed value of the first such key; false when section or key is
    // missing.
    bool Value(const std::string &section, const std::string &key, std::string &value) const;

    // Replaces the first such key's line, or adds "key=value" after the last
    // line of the section that is not blank, or adds the section at the end.
    void Set(const std::string &section, const std::string &key, const std::string &value);
    // Removes the first such key's line; false when there is none.
    bool RemoveKey(const std::string &section, const std::string &key);
    // Removes the first such section, header and lines; false when missing.
    bool RemoveSection(const std::string &section);

    // The file's text, every line ending in CR LF.
    std::string Text() const;

private:
    // Index of the header of the first such section, or -1.
    long FindSection(const std::string &section) const;
    // One past the last line of the section whose header is at `header`.
    std::size_t SectionEnd(std::size_t header) const;
    long FindKey(const std::string &section, const std::string &key) const;

    std::vector<std::string> lines_;
};

// Parses a profile line: true for a section header, with its name.
bool ProfileSectionLine(const std::string &line, std::string &name);
// True for a key line, with its trimmed name and value.
bool ProfileKeyLine(const std::string &line, std::string &key, std::string &value);

}  // namespace win32
