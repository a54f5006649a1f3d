#include "platform/win32/machine/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/win32/machine/toml_text.h"

namespace win32 {
namespace {

struct NamedVersion {
    const char *name;
    OsKind kind;
    std::uint32_t platformId, major, minor, build;
};

// The versions the short names stand for, as GetVersionExA reports them.
constexpr NamedVersion kNamedVersions[] = {
    {"win32s", OsKind::Win32s, 0, 3, 10, 0},
    {"nt310", OsKind::Nt310, 2, 3, 10, 511},
    {"nt351", OsKind::Nt351, 2, 3, 51, 1057},
    {"nt4", OsKind::Nt4, 2, 4, 0, 1381},
    {"win2000", OsKind::Win2000, 2, 5, 0, 2195},
    {"win95", OsKind::Win95, 1, 4, 0, 950},
    {"win98", OsKind::Win98, 1, 4, 10, 1998},
};

std::string Lower(std::string text)
{
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

OsKind KindOfNumbers(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor)
{
    for (const NamedVersion &v : kNamedVersions) {
        if (v.platformId == platformId && v.major == major && v.minor == minor) {
            return v.kind;
        }
    }
    return OsKind::Custom;
}

// A TOML string for text that may hold backslashes: a literal string when
// it can be one, else a basic string with escapes.
std::string Quote(const std::string &text)
{
    bool literalOk = text.find('\'') == std::string::npos;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            literalOk = false;
        }
    }
    if (literalOk) {
        return "'" + text + "'";
    }
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string QuoteList(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? ", " : "") + Quote(items[i]);
    }
    return out + "]";
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string FormatTime(std::int64_t t)
{
    std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    std::int64_t secs = t - days * 86400;
    // Civil date from days (inverse of DaysFromCivil).
    std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
    return buf;
}

// Readers that check the type of a key and say what to give.
class Reader {
public:
    explicit Reader(std::string &error) : error_(error) {}

    bool Text(const toml::table &t, const char *where, const char *key, std::string &out)
    {
        const toml::node *n = t.get(key);
        if (n == nullptr) return true;
        if (const auto *s = n->as_string()) {
            out = s->get();
            return true;
        }
        return Fail(where, key, "a text in quotes");
    }

    template <typename T>
    bool Number(const toml::table &t, const char *where, const char *key, T &out, std::int64_t low,
                std::int64_t high)
    {
        const toml::node *n = t.get(key);
        if (n == nullptr) return true;
        const auto *i = n->as_integer();
        if (i == nullptr || i->get() < low || i->get() > high) {
            return Fail(where, key, ("a whole number from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
        }
        out = static_cast<T>(i->get());
        return true;
    }

    bool Flag(const toml::table &t, const char *where, const char *key, bool &out)
    {
        const toml::node *n = t.get(key);
        if (n == nullptr) return true;
        if (const auto *b = n->as_boolean()) {
            out = b->get();
            return true;
        }
        return Fail(where, key, "true or false");
    }

    bool List(const toml::table &t, const char *where, const char *key, std::vector<std::string> &out)
    {
        const toml::node *n = t.get(key);
        if (n == nullptr) return true;
        const auto *a = n->as_array();
        if (a == nullptr) return Fail(where, key, "a list of texts");
        std::vector<std::string> items;
        for (const toml::node &item : *a) {
            if (!item.is_string()) return Fail(where, key, "a list of texts");
            items.push_back(item.as_string()->get());
        }
        out = std::move(items);
        return true;
    }

    bool Fail(const char *where, const char *key, const char *what)
    {
        error_ = std::string(where) + "." + key + ": give " + what;
        return false;
    }

private:
    std::string &error_;
};

// A bare TOML key: letters, digits, "-" and "_". The settings writer gives
// back only such keys exactly.
bool BareKey(std::string_view key)
{
    if (key.empty()) return false;
    for (char c : key) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

// True when some key at or below `node` is not a bare key.
bool HasUnsafeKey(const toml::node &node)
{
    if (const toml::table *t = node.as_table()) {
        for (auto &&[key, child] : *t) {
            if (!BareKey(key.str()) || HasUnsafeKey(child)) return true;
        }
    } else if (const toml::array *a = node.as_array()) {
        for (const toml::node &child : *a) {
            if (HasUnsafeKey(child)) return true;
        }
    }
    return false;
}

bool ParseWindows(const toml::table &t, MachineSettings &s, Reader &r, std::string &error)
{
    std::string name;
    if (!r.Text(t, "windows", "version", name)) return false;
    if (!name.empty() && !OsVersionFromName(name, s.os)) {
        error = "windows.version: unknown name \"" + name +
                "\"; give win32s, nt310, nt351, nt4, win2000, win95 or win98";
        return false;
    }
    if (!r.Number(t, "windows", "platform_id", s.os.platformId, 0, 2) ||
        !r.Number(t, "windows", "major", s.os.major, 0, 255) ||
        !r.Number(t, "windows", "minor", s.os.minor, 0, 255) ||
        !r.Number(t, "windows", "build", s.os.build, 0, 65535) ||
        !r.Text(t, "windows", "csd_version", s.os.csdVersion) ||
        !r.Flag(t, "windows", "version_call_fails", s.versionCallFails) ||
        !r.Text(t, "windows", "directory", s.windowsDir) ||
        !r.Text(t, "windows", "system_directory", s.systemDir)) {
        return false;
    }
    if (s.os.csdVersion.size() > 127) return r.Fail("windows", "csd_version", "at most 127 characters");
    s.os.kind = KindOfNumbers(s.os.platformId, s.os.major, s.os.minor);
    return true;
}

bool ParseDrive(const toml::table &t, DriveSettings &d, Reader &r)
{
    std::string letter;
    if (!r.Text(t, "drive", "letter", letter)) return false;
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
        return r.Fail("drive", "letter", "one letter from A to Z");
    }
    d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    return r.Text(t, "drive", "folder", d.folder) && r.Flag(t, "drive", "removable", d.removable) &&
           r.Flag(t, "drive", "write_protected", d.writeProtected) && r.Text(t, "drive", "medium", d.medium) &&
           r.Number(t, "drive", "disk", d.disk, 0, 999) &&
           r.Number(t, "drive", "bytes_per_sector", d.bytesPerSector, 128, 65536) &&
           r.Number(t, "drive", "sectors_per_cluster", d.sectorsPerCluster, 1, 65536) &&
           r.Number(t, "drive", "total_clusters", d.totalClusters, 0, std::int64_t{1} << 40);
}

bool ParseClock(const toml::table &t, MachineSettings &s, Reader &r)
{
    if (!r.Number(t, "clock", "utc_offset_minutes", s.utcOffsetMinutes, -14 * 60, 14 * 60)) return false;
    if (const toml::node *n = t.get("time")) {
        if (const auto *dt = n->as_date_time()) {
            const toml::date_time &v = dt->get();
            std::int64_t secs = DaysFromCivil(v.date.year, v.date.month, v.date.day) * 86400 +
                                v.time.hour * 3600 + v.time.minute * 60 + v.time.second;
            // A time without an offset is the machine's local time.
            secs -= (v.offset ? v.offset->minutes : s.utcOffsetMinutes) * 60;
            s.fixedTime = secs;
        } else if (const auto *i = n->as_integer()) {
            s.fixedTime = i->get();
        } else {
            return r.Fail("clock", "time", "a date and time such as 2000-04-10T09:30:00, or seconds since 1970");
        }
        // The file keeps the time as a local date, whose year has four
        // digits: a time outside them could not be read back once written.
        const std::int64_t first = DaysFromCivil(0, 1, 1) * 86400;
        const std::int64_t last = DaysFromCivil(10000, 1, 1) * 86400 - 1;
        const std::int64_t offset = std::int64_t{s.utcOffsetMinutes} * 60;
        if (*s.fixedTime < first - offset || *s.fixedTime > last - offset) {
            s.fixedTime.reset();
            return r.Fail("clock", "time", "a time from the year 0000 to the year 9999 in the machine's zone");
        }
    }
    return true;
}

}  // namespace

bool OsVersionFromName(const std::string &name, OsVersion &version)
{
    const std::string lower = Lower(name);
    for (const NamedVersion &v : kNamedVersions) {
        if (lower == v.name) {
            version.kind = v.kind;
            version.platformId = v.platformId;
            version.major = v.major;
            version.minor = v.minor;
            version.build = v.build;
            return true;
        }
    }
    return false;
}

const char *OsKindName(OsKind kind)
{
    for (const NamedVersion &v : kNamedVersions) {
        if (v.kind == kind) return v.name;
    }
    return "custom";
}

bool Is9x(const OsVersion &version)
{
    return version.platformId == 1;
}

bool IsNt(const OsVersion &version)
{
    return version.platformId == 2;
}

bool UserSettings::IsAdministrator() const
{
    return std::any_of(groups.begin(), groups.end(),
                       [](const std::string &g) { return Lower(g) == "administrators"; });
}

const DriveSettings *MachineSettings::FindDrive(char letter) const
{
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const DriveSettings &d : drives) {
        if (d.letter == up) return &d;
    }
    return nullptr;
}

DriveSettings *MachineSettings::FindDrive(char letter)
{
    return const_cast<DriveSettings *>(static_cast<const MachineSettings *>(this)->FindDrive(letter));
}

MachineSettings DefaultSettings(const OsVersion &os)
{
    MachineSettings s;
    s.os = os;
    // Win32s runs on Windows 3.1, which keeps the Windows 95 layout.
    if (Is9x(os) || os.platformId == 0) {
        s.windowsDir = "C:\\WINDOWS";
        s.systemDir = "C:\\WINDOWS\\SYSTEM";
        s.environment = {{"COMSPEC", "C:\\COMMAND.COM"}, {"windir", "C:\\WINDOWS"}};
    } else {
        s.windowsDir = "C:\\WINNT";
        s.systemDir = "C:\\WINNT\\system32";
        s.environment = {{"COMSPEC", "C:\\WINNT\\system32\\cmd.exe"}, {"SystemRoot", "C:\\WINNT"}};
    }
    DriveSettings a;
    a.letter = 'A';
    a.removable = true;
    a.writeProtected = true;
    a.sectorsPerCluster = 1;
    a.totalClusters = 2847;  // a 1.44 MB diskette
    DriveSettings c;
    c.letter = 'C';
    c.folder = "drives/C";
    c.totalClusters = 524288;  // 2 GB in 4 KB clusters
    s.drives = {a, c};
    return s;
}

bool ParseSettings(const std::string &text, MachineSettings &settings, std::string &error)
{
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error &e) {
        std::ostringstream msg;
        msg << "line " << e.source().begin.line << ": " << e.description();
        error = msg.str();
        return false;
    }
    MachineSettings s;
    s.drives.clear();
    s.environment.clear();
    Reader r(error);
    for (auto &&[key, node] : doc) {
        const std::string k(key.str());
        const toml::table *t = node.as_table();
        if (k == "drive") {
            const toml::array *list = node.as_array();
            if (list == nullptr) return r.Fail("drive", "", "[[drive]] tables");
            for (const toml::node &item : *list) {
                if (!item.is_table()) return r.Fail("drive", "", "[[drive]] tables");
                DriveSettings d;
                if (!ParseDrive(*item.as_table(), d, r)) return false;
                if (s.FindDrive(d.letter) != nullptr) {
                    error = std::string("drive ") + d.letter + ": given twice";
                    return false;
                }
                if (!d.removable && d.folder.empty()) return r.Fail("drive", "folder", "the folder of a fixed drive");
                s.drives.push_back(d);
            }
            continue;
        }
        const bool known = k == "windows" || k == "screen" || k == "user" || k == "clock" || k == "environment";
        if (!known) {
            if (!BareKey(k) || HasUnsafeKey(node)) {
                error = k + ": give keys of letters, digits, - and _ only";
                return false;
            }
            s.extra.insert(key, node);
            continue;
        }
        if (t == nullptr) {
            error = k + ": give a table [" + k + "]";
            return false;
        }
        bool ok = true;
        if (k == "windows") {
            ok = ParseWindows(*t, s, r, error);
        } else if (k == "screen") {
            ok = r.Number(*t, "screen", "width", s.screen.width, 320, 8192) &&
                 r.Number(*t, "screen", "height", s.screen.height, 200, 8192);
        } else if (k == "user") {
            ok = r.Text(*t, "user", "name", s.user.name) && r.List(*t, "user", "groups", s.user.groups) &&
                 r.List(*t, "user", "privileges", s.user.privileges);
        } else if (k == "clock") {
            ok = ParseClock(*t, s, r);
        } else {
            for (auto &&[name, value] : *t) {
                if (!value.is_string()) return r.Fail("environment", std::string(name.str()).c_str(), "a text");
                s.environment.emplace_back(std::string(name.str()), value.as_string()->get());
            }
        }
        if (!ok) return false;
    }
    settings = std::move(s);
    return true;
}

namespace {

bool WrittenUnderHeader(const toml::node &node)
{
    if (const toml::table *table = node.as_table()) {
        return !table->is_inline();
    }
    const toml::array *list = node.as_array();
    if (list == nullptr || !list->is_array_of_tables()) {
        return false;
    }
    for (const toml::node &item : *list) {
        if (item.as_table()->is_inline()) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string FormatSettings(const MachineSettings &s)
{
    std::ostringstream out;
    out << "# A simulated Windows machine. Edit freely; paths of fixed drives are\n"
           "# relative to this folder unless absolute.\n\n";
    // Unknown plain keys must come before the first table to stay top-level;
    // unknown tables written under headers ([name], [[name]]) go at the end.
    // A table or a list of tables written inline (name = {...}, name = [{...}])
    // is a plain key like any other: written after the last section it would
    // belong to that section.
    toml::table plain, tables;
    for (auto &&[key, node] : s.extra) {
        (WrittenUnderHeader(node) ? tables : plain).insert(key, node);
    }
    if (!plain.empty()) out << toml::toml_formatter(plain, kTomlWriteFlags) << "\n\n";
    out << "[windows]\n";
    out << "# version: win32s, nt310, nt351, nt4, win2000, win95 or win98; the numbers\n"
           "# below, when given, override those of the name.\n";
    if (s.os.kind != OsKind::Custom) out << "version = \"" << OsKindName(s.os.kind) << "\"\n";
    out << "platform_id = " << s.os.platformId << "  # 0 Win32s, 1 Windows 95/98, 2 NT\n";
    out << "major = " << s.os.major << "\nminor = " << s.os.minor << "\nbuild = " << s.os.build << "\n";
    out << "csd_version = " << Quote(s.os.csdVersion) << "\n";
    out << "version_call_fails = " << (s.versionCallFails ? "true" : "false") << "  # GetVersionExA fails\n";
    out << "directory = " << Quote(s.windowsDir) << "\n";
    out << "system_directory = " << Quote(s.systemDir) << "\n\n";
    out << "[screen]\nwidth = " << s.screen.width << "\nheight = " << s.screen.height << "\n\n";
    out << "[user]\nname = " << Quote(s.user.name) << "\ngroups = " << QuoteList(s.user.groups)
        << "\nprivileges = " << QuoteList(s.user.privileges) << "\n\n";
    out << "[clock]\n# time: fixed local time of the machine; without it the host clock runs\n";
    if (s.fixedTime) out << "time = " << FormatTime(*s.fixedTime + s.utcOffsetMinutes * 60) << "\n";
    out << "utc_offset_minutes = " << s.utcOffsetMinutes << "\n\n";
    out << "[environment]\n";
    for (const auto &[name, value] : s.environment) {
        out << (BareKey(name) ? name : Quote(name)) << " = " << Quote(value) << "\n";
    }
    for (const DriveSettings &d : s.drives) {
        out << "\n[[drive]]\nletter = \"" << d.letter << "\"\n";
        if (d.removable) {
            out << "removable = true\nwrite_protected = " << (d.writeProtected ? "true" : "false") << "\n";
            out << "medium = " << Quote(d.medium) << "  # folder of disk1, disk2, ...\n";
            out << "disk = " << d.disk << "  # inserted disk, 0 when empty\n";
        } else {
            out << "folder = " << Quote(d.folder) << "\n";
            if (d.writeProtected) out << "write_protected = true\n";
        }
        out << "bytes_per_sector = " << d.bytesPerSector << "\nsectors_per_cluster = " << d.sectorsPerCluster
            << "\ntotal_clusters = " << d.totalClusters << "\n";
    }
    if (!tables.empty()) out << "\n" << toml::toml_formatter(tables, kTomlWriteFlags) << "\n";
    return out.str();
}

}  // namespace win32
