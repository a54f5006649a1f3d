// The sample medium. The product's own parts that this system builds are
// represented by what the installer looks at: the driver files carry the
// driver's version signature record, setup.exe carries setup's. Everything
// else stands for a program or library outside this system (the management
// programs, the engine DLLs, the vendor's C runtime): small files of ours,
// each saying in its contents that it is a stand-in and does nothing.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/version_signature.h"
#include "platform/win32/version/pe_writer.h"
#include "tools/medium/medium.h"

namespace jex::medium {
namespace {

using win32::version::MakeVersion;

std::vector<std::uint8_t> Bytes(const std::string &text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string StandInText(const std::string &name, const std::string &role)
{
    return "JEX sample medium: this " + name + " is a stand-in of ours for " + role +
           ", which is not part of this system. It does nothing.";
}

void Append(std::vector<std::uint8_t> &data, const void *bytes, std::size_t size)
{
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    data.insert(data.end(), b, b + size);
}

// The record of the management programs: setup's classification bytes and
// release, with a description of their own.
VERSION_SIGNATURE ManagementSignature()
{
    VERSION_SIGNATURE record = GlobalSetupSignature;
    std::memset(record.Description, 0, sizeof(record.Description));
    std::strncpy(record.Description, "JEX Vandrel Enterprise management program",
                 sizeof(record.Description) - 1);
    return record;
}

struct ProgramSpec {
    const char *name;
    const char *role;
    bool dll = false;
    bool driver = false;
    const VERSION_SIGNATURE *signature = nullptr;
    std::uint64_t fileVersion = 0;  // 0: no version resource
    const char *description = nullptr;
};

std::vector<std::uint8_t> Program(const ProgramSpec &p)
{
    win32::pe::PeImageSpec spec;
    spec.dll = p.dll;
    spec.driver = p.driver;
    if (p.signature != nullptr) {
        Append(spec.data, p.signature, sizeof(*p.signature));
    }
    std::string text = StandInText(p.name, p.role);
    Append(spec.data, text.c_str(), text.size() + 1);
    if (p.fileVersion != 0) {
        win32::version::VersionInfo info;
        info.fileVersion = info.productVersion = p.fileVersion;
        info.fileType = p.dll ? VFT_DLL : VFT_APP;
        char version[32];
        std::snprintf(version, sizeof(version), "%u.%02u.%u.%u",
                      static_cast<unsigned>(p.fileVersion >> 48),
                      static_cast<unsigned>(p.fileVersion >> 32 & 0xFFFF),
                      static_cast<unsigned>(p.fileVersion >> 16 & 0xFFFF),
                      static_cast<unsigned>(p.fileVersion & 0xFFFF));
        info.strings = {{"Comments", text},
                        {"FileDescription", p.description != nullptr ? p.description : p.name},
                        {"FileVersion", version},
                        {"OriginalFilename", p.name}};
        spec.version = info;
    }
    return win32::pe::BuildPeImage(spec);
}

MediumFile Listed(const std::string &name, std::vector<std::uint8_t> contents, bool compress,
                  bool nt = true, bool w95 = true)
{
    MediumFile f;
    f.name = name;
    f.contents = std::move(contents);
    f.compress = compress;
    f.inNtScript = nt;
    f.in95Script = w95;
    return f;
}

const char kReadme[] =
    "JEX Vandrel Enterprise 2.31 - sample distribution medium\r\n"
    "\r\n"
    "This medium was made by `jex medium example` for trying the installer on a\r\n"
    "simulated Windows machine. Its program files and libraries are stand-ins:\r\n"
    "small files that only say what they stand for. The driver files carry the\r\n"
    "driver's version signature record and setup.exe carries setup's, which is\r\n"
    "what the installer reads from them.\r\n";

const char kLoggerSettings[] =
    "; JEX event logger settings (sample medium: a stand-in of ours for the\r\n"
    "; logger's own file). Setup switches the SNMP module on for the line below.\r\n"
    "[Logger]\r\n"
    "module=jexlog\r\n"
    ";module=JEXSNMP\r\n";

}  // namespace

Manifest ExampleManifest()
{
    const VERSION_SIGNATURE management = ManagementSignature();
    Manifest m;
    m.version = "2.31";
    // Small sample disks, so that even these small files spread over several.
    m.diskCapacity = 12 * 1024;
    m.clusterSize = 512;
    m.driver.present = true;

    MediumFile setup;
    setup.name = "setup.exe";
    setup.contents = Program({.name = "setup.exe",
                              .role = "the installer program (not built yet), carrying setup's "
                                      "version signature record",
                              .signature = &GlobalSetupSignature});
    m.setupFiles.push_back(std::move(setup));
    for (const auto &[name, version] :
         {std::pair<const char *, std::uint64_t>{"MSVCRT.DLL", MakeVersion(6, 0, 8397, 0)},
          {"MSVCIRT.DLL", MakeVersion(6, 0, 8168, 0)}}) {
        MediumFile runtime;
        runtime.name = name;
        runtime.compress = true;  // MSVCRT.DL_, MSVCIRT.DL_
        runtime.contents = Program({.name = name,
                                    .role = "the shared C runtime library of the system's vendor",
                                    .dll = true,
                                    .fileVersion = version,
                                    .description = "C runtime library (stand-in)"});
        m.setupFiles.push_back(std::move(runtime));
    }

    auto program = [](const char *name, const char *role, bool dll = false) {
        return Program({.name = name, .role = role, .dll = dll,
                        .fileVersion = MakeVersion(2, 31, 0, 0)});
    };
    m.files.push_back(Listed("ZORUVO.EXE",
                             Program({.name = "ZORUVO.EXE", .role = "the RAID management program",
                                      .signature = &management, .fileVersion = MakeVersion(2, 31, 0, 0)}),
                             true));
    m.files.push_back(Listed("ZORUVO32.EXE",
                             Program({.name = "ZORUVO32.EXE", .role = "the 32-bit RAID management program",
                                      .signature = &management, .fileVersion = MakeVersion(2, 31, 0, 0)}),
                             true));
    m.files.push_back(Listed("JEXSERV.EXE", program("JEXSERV.EXE", "the management service"), true));
    m.files.push_back(Listed("JEXCOM.EXE", program("JEXCOM.EXE", "the communications engine"), true));
    m.files.push_back(Listed("JEXSCOM.EXE", program("JEXSCOM.EXE", "the communications server"), true));
    m.files.push_back(Listed("JEXELOG.EXE", program("JEXELOG.EXE", "the event logger"), true));
    m.files.push_back(Listed("Password.exe", program("Password.exe", "the password program"), true));
    m.files.push_back(Listed("JEXAGENT.DLL", program("JEXAGENT.DLL", "the SNMP extension agent", true), true));
    m.files.push_back(Listed("JEXENG32.DLL", program("JEXENG32.DLL", "the engine DLL of Windows 95/98", true),
                             true, false, true));
    m.files.push_back(Listed("JEXENGNT.DLL", program("JEXENGNT.DLL", "the engine DLL of Windows NT", true),
                             true, true, false));
    m.files.push_back(Listed("jexelog.ini", Bytes(kLoggerSettings), true));
    m.files.push_back(Listed("README.TXT", Bytes(kReadme), false));
    // The driver of this system: the installer reads its signature record.
    // jexi2o.sys is listed for every kind, because the unattended driver
    // update copies JEXI2O.SYS from the install directory on all of them.
    auto driver = [](const char *name) {
        return Program({.name = name,
                        .role = "the miniport driver image, carrying the driver's version signature record",
                        .driver = true,
                        .signature = &GlobalDriverSignature});
    };
    m.files.push_back(Listed("jexi2o.sys", driver("jexi2o.sys"), true));
    m.files.push_back(Listed("jexi2o.mpd", driver("jexi2o.mpd"), true, false, true));
    // Plain copies beside setup.exe: the options page compares the driver
    // on the medium with the installed one before anything is expanded.
    for (const char *name : {"jexi2o.sys", "jexi2o.mpd"}) {
        MediumFile plain;
        plain.name = name;
        plain.contents = driver(name);
        m.setupFiles.push_back(std::move(plain));
    }
    m.files.push_back(Listed("jexdisk.sys",
                             Program({.name = "jexdisk.sys", .role = "the companion class driver",
                                      .driver = true}),
                             true, true, false));
    return m;
}

}  // namespace jex::medium
