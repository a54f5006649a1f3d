// The REGEDIT4 text form of the registry.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\JEX]
//   @="default value"
//   "Name"="text, with \\ and \" escaped"
//   "Count"=dword:00000001
//   "Raw"=hex:01,02,03
//   "List"=hex(7):41,00,00,00
//
// A value is written in the plain string form only when that form gives
// back its exact bytes: REG_SZ data with one terminating NUL at the end and
// no other control byte. Everything else (a REG_SZ stored without its NUL,
// REG_MULTI_SZ, REG_EXPAND_SZ) is written as hex(N) so no byte is lost. A
// long hex value continues on the next line after a trailing backslash.
// Lines end in CR LF, as regedit writes them; reading takes LF as well.
#include <cctype>
#include <cstdio>

#include "platform/win32/advapi32/registry_store.h"

namespace win32 {
namespace {

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;

std::string QuoteName(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool PlainStringForm(const RegValue &v)
{
    if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0') return false;
    for (std::size_t i = 0; i + 1 < v.data.size(); ++i) {
        const auto c = static_cast<unsigned char>(v.data[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void WriteValue(std::string &out, const RegValue &v)
{
    std::string line = v.name.empty() ? "@=" : QuoteName(v.name) + "=";
    if (PlainStringForm(v)) {
        out += line + QuoteName(v.data.substr(0, v.data.size() - 1)) + "\r\n";
        return;
    }
    if (v.type == kRegDword && v.data.size() == 4) {
        char buf[16];
        const auto *b = reinterpret_cast<const unsigned char *>(v.data.data());
        std::snprintf(buf, sizeof buf, "dword:%08x",
                      static_cast<unsigned>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24));
        out += line + buf + "\r\n";
        return;
    }
    char buf[32];
    if (v.type == kRegBinary) {
        line += "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
        line += buf;
    }
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v.data[i]));
        line += buf;
        if (i + 1 < v.data.size()) {
            line += ',';
            if (line.size() > 76) {
                out += line + "\\\r\n";
                line = "  ";
            }
        }
    }
    out += line + "\r\n";
}

void WriteKey(std::string &out, const RegKey &key, bool header)
{
    if (header) {
        out += "[" + key.FullName() + "]\r\n";
        for (const RegValue &v : key.values) WriteValue(out, v);
        out += "\r\n";
    }
    for (const auto &sub : key.subkeys) WriteKey(out, *sub, true);
}

// Reads a quoted text at `pos` (which holds the opening quote); on success
// `pos` is past the closing quote.
bool ReadQuoted(const std::string &line, std::size_t &pos, std::string &text)
{
    text.clear();
    for (std::size_t i = pos + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            text += line[++i];
        } else if (line[i] == '"') {
            pos = i + 1;
            return true;
        } else {
            text += line[i];
        }
    }
    return false;
}

std::string Trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Data after "name=": a string, dword:, hex:, hex(N): or "-" (remove).
bool ParseData(std::string data, RegValue &v, bool &remove)
{
    remove = false;
    data = Trim(data);
    if (data == "-") {
        remove = true;
        return true;
    }
    if (!data.empty() && data[0] == '"') {
        std::size_t pos = 0;
        std::string text;
        if (!ReadQuoted(data, pos, text)) return false;
        const std::string rest = Trim(data.substr(pos));
        if (!rest.empty() && rest[0] != ';') return false;
        v.type = kRegSz;
        v.data = text + '\0';
        return true;
    }
    const std::size_t colon = data.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = data.substr(0, colon);
    std::string body = data.substr(colon + 1);
    if (std::size_t semi = body.find(';'); semi != std::string::npos) body.erase(semi);
    body = Trim(body);
    if (kind == "dword") {
        if (body.empty() || body.size() > 8) return false;
        unsigned long n = 0;
        for (char c : body) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            n = n * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                          : std::tolower(c) - 'a' + 10);
        }
        v.type = kRegDword;
        v.data = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
                  static_cast<char>(n >> 24 & 0xFF)};
        return true;
    }
    if (kind == "hex") {
        v.type = kRegBinary;
    } else if (kind.size() > 5 && kind.compare(0, 4, "hex(") == 0 && kind.back() == ')') {
        unsigned long type = 0;
        for (std::size_t i = 4; i + 1 < kind.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(kind[i])) || i > 12) return false;
            type = type * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(kind[i]))
                                                             ? kind[i] - '0'
                                                             : std::tolower(kind[i]) - 'a' + 10);
        }
        v.type = static_cast<DWORD>(type);
    } else {
        return false;
    }
    v.data.clear();
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find(',', pos);
        if (end == std::string::npos) end = body.size();
        const std::string byte = Trim(body.substr(pos, end - pos));
        if (byte.empty() || byte.size() > 2 || !std::isxdigit(static_cast<unsigned char>(byte[0])) ||
            (byte.size() == 2 && !std::isxdigit(static_cast<unsigned char>(byte[1])))) {
            return false;
        }
        v.data += static_cast<char>(std::stoi(byte, nullptr, 16));
        pos = end + 1;
    }
    return true;
}

}  // namespace

std::string RegistryStore::Export(const RegKey *key) const
{
    std::string out = "REGEDIT4\r\n\r\n";
    if (key != nullptr) {
        WriteKey(out, *key, true);
        return out;
    }
    for (const auto &root : {machine_, user_, users_}) WriteKey(out, *root, !root->values.empty());
    return out;
}

bool RegistryStore::Import(const std::string &text, std::string &error)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    if (lines.empty() || lines[0] != "REGEDIT4") {
        error = "line 1: not a REGEDIT4 file (the first line must be REGEDIT4)";
        return false;
    }
    RegKey *key = nullptr;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t lineNo = i + 1;
        std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == ';') continue;
        auto fail = [&](const std::string &what) {
            error = "line " + std::to_string(lineNo) + ": " + what;
            return false;
        };
        if (line[0] == '[') {
            const std::size_t close = line.rfind(']');
            if (close == std::string::npos) return fail("a key line must end with ]");
            std::string name = line.substr(1, close - 1);
            const bool remove = !name.empty() && name[0] == '-';
            if (remove) name.erase(0, 1);
            const std::string first = name.substr(0, name.find('\\'));
            const std::string rest = first.size() < name.size() ? name.substr(first.size() + 1) : "";
            RegKey *root = nullptr;
            if (first == "HKEY_LOCAL_MACHINE") root = machine_.get();
            if (first == "HKEY_CURRENT_USER") root = user_.get();
            if (first == "HKEY_USERS") root = users_.get();
            if (first == "HKEY_CLASSES_ROOT") root = Create(machine_.get(), "SOFTWARE\\Classes");
            if (root == nullptr) return fail("unknown root key " + first);
            if (remove) {
                Delete(Find(root, rest));
                key = nullptr;
            } else {
                key = Create(root, rest);
            }
            continue;
        }
        if (key == nullptr) return fail("a value before any key");
        RegValue v;
        std::size_t at = 0;
        if (line[0] == '@') {
            at = 1;
        } else if (line[0] == '"') {
            if (!ReadQuoted(line, at, v.name)) return fail("a value name without its closing quote");
        } else {
            return fail("expected a key in brackets or a value");
        }
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size() || line[at] != '=') return fail("expected = after the value name");
        std::string data = line.substr(at + 1);
        // A hex value continues while its line ends with a backslash.
        while (Trim(data).compare(0, 3, "hex") == 0 && !data.empty() && Trim(data).back() == '\\' &&
               i + 1 < lines.size()) {
            data = Trim(data);
            data.pop_back();
            data += Trim(lines[++i]);
        }
        bool remove = false;
        if (!ParseData(data, v, remove)) return fail("value data not understood: " + Trim(data));
        RegValue *existing = key->FindValue(v.name);
        if (remove) {
            if (existing != nullptr) key->values.erase(key->values.begin() + (existing - key->values.data()));
        } else if (existing != nullptr) {
            existing->type = v.type;
            existing->data = v.data;
        } else {
            key->values.push_back(v);
        }
    }
    return true;
}

}  // namespace win32
