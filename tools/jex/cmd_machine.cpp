// `jex machine`: make a simulated Windows machine and look inside it.
//
//   jex machine new DIR [--os nt4|win95|win98|win2000|nt351|nt310|win32s]
//   jex machine show DIR
//   jex machine ls DIR PATH
//   jex machine insert DIR LETTER MEDIUM DISK
//   jex machine reg DIR query KEY [VALUE]
//   jex machine reg DIR export [KEY]
//   jex machine restart DIR
//   jex machine groups DIR | log DIR | ps DIR | service DIR start|stop NAME
//                                              (machine_services.h)
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/advapi32/registry_store.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/machine/machine.h"
#include "platform/win32/machine/restart.h"
#include "tools/jex/command.h"
#include "tools/jex/machine_services.h"

namespace {

constexpr const char *kName = "machine";

std::unique_ptr<win32::Machine> OpenOrSay(const char *dir)
{
    std::string error;
    std::unique_ptr<win32::Machine> m = win32::Machine::Open(dir, error);
    if (!m) std::fprintf(stderr, "jex machine: %s\n", error.c_str());
    return m;
}

int New(int argc, char **argv)
{
    if (argc < 3) return jex::UsageError(kName, "new DIR [--os NAME]");
    std::string os = "nt4";
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--os") == 0 && i + 1 < argc) {
            os = argv[++i];
        } else {
            return jex::UsageError(kName, "new DIR [--os NAME]: unknown argument");
        }
    }
    win32::OsVersion version;
    if (!win32::OsVersionFromName(os, version)) {
        return jex::UsageError(kName, "--os: give nt4, win95, win98, win2000, nt351, nt310 or win32s");
    }
    std::string error;
    if (!win32::Machine::Create(argv[2], win32::DefaultSettings(version), error)) {
        std::fprintf(stderr, "jex machine: %s\n", error.c_str());
        return 1;
    }
    std::printf("made machine %s (%s)\n", argv[2], os.c_str());
    return 0;
}

int Show(int argc, char **argv)
{
    if (argc != 3) return jex::UsageError(kName, "show DIR");
    std::unique_ptr<win32::Machine> m = OpenOrSay(argv[2]);
    if (!m) return 1;
    const win32::MachineSettings &s = m->Settings();
    std::printf("Windows:     %s (platform %u, version %u.%u, build %u)%s\n", win32::OsKindName(s.os.kind),
                s.os.platformId, s.os.major, s.os.minor, s.os.build,
                s.versionCallFails ? ", GetVersionExA fails" : "");
    std::printf("Windows dir: %s\nSystem dir:  %s\n", s.windowsDir.c_str(), s.systemDir.c_str());
    std::printf("Screen:      %d x %d\n", s.screen.width, s.screen.height);
    std::printf("User:        %s (%s)\n", s.user.name.c_str(),
                s.user.IsAdministrator() ? "administrator" : "not an administrator");
    for (const win32::DriveSettings &d : s.drives) {
        std::printf("Drive %c:    %s, %u bytes/sector, %u sectors/cluster, %" PRIu64 " clusters (%" PRIu64
                    " bytes)",
                    d.letter, d.removable ? "removable" : "fixed", d.bytesPerSector, d.sectorsPerCluster,
                    d.totalClusters, d.Capacity());
        win32::DriveSpace space;
        if (m->Space(d.letter, space)) {
            std::printf(", %" PRIu64 " bytes free", space.freeClusters * d.ClusterBytes());
        }
        if (d.removable) {
            if (d.disk > 0) {
                std::printf(", disk %d of %s", d.disk, d.medium.c_str());
            } else {
                std::printf(", empty");
            }
        }
        std::printf("\n");
    }
    return 0;
}

int List(int argc, char **argv)
{
    if (argc != 4) return jex::UsageError(kName, "ls DIR PATH");
    std::unique_ptr<win32::Machine> m = OpenOrSay(argv[2]);
    if (!m) return 1;
    win32::MachineScope scope(*m);
    std::string pattern = argv[3];
    const DWORD a = GetFileAttributesA(argv[3]);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        pattern += (pattern.back() == '\\' || pattern.back() == '/') ? "*" : "\\*";
    }
    WIN32_FIND_DATAA data;
    HANDLE h = a == INVALID_FILE_ATTRIBUTES ? INVALID_HANDLE_VALUE : FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        char text[256] = "";
        const DWORD error = GetLastError();
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, error, 0, text,
                       sizeof text, nullptr);
        std::fprintf(stderr, "jex machine: %s: %s (error %u)\n", argv[3], text, error);
        return 1;
    }
    do {
        const DWORD fa = data.dwFileAttributes;
        char attrs[6] = {(fa & FILE_ATTRIBUTE_DIRECTORY) ? 'd' : '-', (fa & FILE_ATTRIBUTE_READONLY) ? 'r' : '-',
                         (fa & FILE_ATTRIBUTE_HIDDEN) ? 'h' : '-', (fa & FILE_ATTRIBUTE_SYSTEM) ? 's' : '-',
                         (fa & FILE_ATTRIBUTE_ARCHIVE) ? 'a' : '-', '\0'};
        const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        if (fa & FILE_ATTRIBUTE_DIRECTORY) {
            std::printf("%s %12s  %s\n", attrs, "<DIR>", data.cFileName);
        } else {
            std::printf("%s %12" PRIu64 "  %s\n", attrs, size, data.cFileName);
        }
    } while (FindNextFileA(h, &data));
    FindClose(h);
    return 0;
}

int Insert(int argc, char **argv)
{
    if (argc != 6) return jex::UsageError(kName, "insert DIR LETTER MEDIUM DISK (DISK 0 empties the drive)");
    std::unique_ptr<win32::Machine> m = OpenOrSay(argv[2]);
    if (!m) return 1;
    char *end = nullptr;
    errno = 0;
    const long disk = std::strtol(argv[5], &end, 10);
    if (end == argv[5] || *end != '\0' || errno == ERANGE || disk < 0 || disk > 999 || std::strlen(argv[3]) < 1) {
        return jex::UsageError(kName, "DISK: give a number from 0 to 999");
    }
    std::string error;
    // A medium given relative to where the person stands.
    std::error_code ec;
    const std::string medium = disk > 0 ? std::filesystem::absolute(argv[4], ec).string() : std::string();
    if (!m->InsertDisk(argv[3][0], medium, static_cast<int>(disk), error)) {
        std::fprintf(stderr, "jex machine: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

constexpr const char *kTypeNames[] = {"REG_NONE",  "REG_SZ",    "REG_EXPAND_SZ", "REG_BINARY",
                                      "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ"};

const char *TypeName(DWORD type)
{
    return type < 8 ? kTypeNames[type] : "REG_TYPE";
}

// A value as a person reads it; texts whose bytes a plain form would not
// show exactly get a note.
std::string Describe(const win32::RegValue &v)
{
    const std::string &d = v.data;
    char buf[64];
    if (v.type == 4 && d.size() == 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(d.data());
        const unsigned n = b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned>(b[3]) << 24;
        std::snprintf(buf, sizeof buf, "0x%08x (%u)", n, n);
        return buf;
    }
    if (v.type == 1 || v.type == 2) {
        if (!d.empty() && d.back() == '\0' && d.find('\0') == d.size() - 1) return d.substr(0, d.size() - 1);
        if (d.find('\0') == std::string::npos) return d + "   (stored without its NUL)";
    }
    if (v.type == 7) {
        std::string out;
        std::size_t pos = 0;
        while (pos < d.size() && d[pos] != '\0') {
            const std::size_t end = d.find('\0', pos);
            out += (out.empty() ? "" : " | ") + d.substr(pos, end - pos);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        return out;
    }
    std::string out;
    for (unsigned char c : d) {
        std::snprintf(buf, sizeof buf, "%s%02x", out.empty() ? "" : " ", c);
        out += buf;
    }
    return out;
}

int Reg(int argc, char **argv)
{
    if (argc < 4) return jex::UsageError(kName, "reg DIR query KEY [VALUE] | reg DIR export [KEY]");
    std::unique_ptr<win32::Machine> m = OpenOrSay(argv[2]);
    if (!m) return 1;
    const std::string verb = argv[3];
    if (verb == "export") {
        if (argc > 5) return jex::UsageError(kName, "reg DIR export [KEY]");
        const win32::RegKey *key = nullptr;
        if (argc == 5 && (key = m->Registry().FindByName(argv[4])) == nullptr) {
            std::fprintf(stderr, "jex machine: %s: no such key\n", argv[4]);
            return 1;
        }
        const std::string text = m->Registry().Export(key);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (verb != "query" || argc < 5 || argc > 6) {
        return jex::UsageError(kName, "reg DIR query KEY [VALUE] | reg DIR export [KEY]");
    }
    win32::RegKey *key = m->Registry().FindByName(argv[4]);
    if (key == nullptr) {
        std::fprintf(stderr, "jex machine: %s: no such key\n", argv[4]);
        return 1;
    }
    if (argc == 6) {
        const win32::RegValue *v = key->FindValue(argv[5]);
        if (v == nullptr) {
            std::fprintf(stderr, "jex machine: %s: no value %s\n", argv[4], argv[5]);
            return 1;
        }
        std::printf("%s\n", Describe(*v).c_str());
        return 0;
    }
    std::printf("%s\n", key->FullName().c_str());
    for (const win32::RegValue &v : key->values) {
        std::printf("    %-24s %-14s %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), TypeName(v.type),
                    Describe(v).c_str());
    }
    for (const auto &sub : key->subkeys) std::printf("    [%s]\n", sub->name.c_str());
    return 0;
}

int Restart(int argc, char **argv)
{
    if (argc != 3) return jex::UsageError(kName, "restart DIR");
    std::unique_ptr<win32::Machine> m = OpenOrSay(argv[2]);
    if (!m) return 1;
    win32::RestartReport report = win32::RestartMachine(*m);
    for (const std::string &line : report.done) std::printf("%s\n", line.c_str());
    for (const std::string &line : report.failed) std::printf("could not %s\n", line.c_str());
    return report.failed.empty() ? 0 : 1;
}

int RunMachine(int argc, char **argv)
{
    if (argc < 2) return jex::UsageError(kName, "give new, show, ls, insert, reg, restart, groups, log, ps or service");
    const std::string verb = argv[1];
    if (verb == "new") return New(argc, argv);
    if (verb == "show") return Show(argc, argv);
    if (verb == "ls") return List(argc, argv);
    if (verb == "insert") return Insert(argc, argv);
    if (verb == "reg") return Reg(argc, argv);
    if (verb == "restart") return Restart(argc, argv);
    if (verb == "groups") return jex::MachineGroups(argc, argv);
    if (verb == "log") return jex::MachineLog(argc, argv);
    if (verb == "ps") return jex::MachinePs(argc, argv);
    if (verb == "service") return jex::MachineService(argc, argv);
    return jex::UsageError(kName, "give new, show, ls, insert, reg, restart, groups, log, ps or service");
}

}  // namespace

JEX_COMMAND("machine",
            "new DIR [--os KIND] | show DIR | ls DIR PATH | insert DIR LETTER MEDIUM DISK | "
            "reg DIR query KEY [VALUE] | reg DIR export [KEY] | restart DIR | groups DIR | log DIR | ps DIR | "
            "service DIR start|stop NAME",
            "make a simulated Windows machine and look inside it", RunMachine);
