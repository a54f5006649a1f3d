// The shared runtime libraries: installed when missing, replaced at the next
// restart only by a higher file version, on both kinds of Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/advapi32/registry.h"
#include "platform/win32/kernel32/kernel32.h"
#include "platform/win32/lz32/szdd_compress.h"
#include "platform/win32/machine/restart.h"
#include "platform/win32/version/pe_writer.h"
#include "platform/win32/version/version_resource_writer.h"
#include "setup/system/runtime_update.h"
#include "tests/setup-engine/setup_machine.h"

namespace {

using jex::test::SetupMachine;
using win32::version::MakeVersion;

// A DLL with file version `version` (0: without a version resource).
std::string Dll(std::uint64_t version, const std::string &tag)
{
    win32::pe::PeImageSpec layout;
    layout.data.assign(tag.begin(), tag.end());
    if (version != 0) {
        win32::version::VersionInfo info;
        info.fileVersion = info.productVersion = version;
        layout.version = info;
    }
    std::vector<std::uint8_t> image = win32::pe::BuildPeImage(layout);
    return std::string(image.begin(), image.end());
}

std::string Compressed(const std::string &bytes)
{
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(win32::lz::SzddCompress(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), 'L', out));
    return std::string(out.begin(), out.end());
}

std::string SystemDir()
{
    return IsWin9xKind(gSetup.osKind) ? std::string(gSetup.windowsDir) + "\\SYSTEM"
                                      : std::string(gSetup.windowsDir) + "\\SYSTEM32";
}

// The pending renames the update left: WININIT.INI [Rename] on 95/98, the
// Session Manager's PendingFileRenameOperations on NT, as one text of
// entries separated by '|'.
std::string Scheduled()
{
    std::string out;
    if (IsWin9xKind(gSetup.osKind)) {
        char section[2048] = "";
        const std::string wininit = std::string(gSetup.windowsDir) + "\\WININIT.INI";
        const DWORD n = GetPrivateProfileSectionA("Rename", section, sizeof section, wininit.c_str());
        for (DWORD i = 0; i < n; i += static_cast<DWORD>(std::strlen(section + i)) + 1) {
            out += std::string(section + i) + "|";
        }
        return out;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        return "<no key>";
    }
    BYTE data[2048];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, data, &size) == ERROR_SUCCESS) {
        for (DWORD i = 0; i + 1 < size; i += static_cast<DWORD>(std::strlen(reinterpret_cast<char *>(data) + i)) + 1) {
            out += std::string(reinterpret_cast<char *>(data) + i) + "|";
        }
    }
    RegCloseKey(key);
    return out;
}

struct RuntimeCase {
    const char *name;
    std::uint64_t medium;     // 0: no file on the medium
    std::uint64_t installed;  // 0: no system copy; 1: a copy without version resource
    int result;
    bool scheduled;
};

TEST(RuntimeUpdate, OneLibraryOnEachKind)
{
    const RuntimeCase cases[] = {
        {"no system copy", MakeVersion(6, 0, 8397, 0), 0, 1, false},
        {"equal version", MakeVersion(6, 0, 8397, 0), MakeVersion(6, 0, 8397, 0), 1, false},
        {"installed newer in the low half", MakeVersion(6, 0, 8397, 0), MakeVersion(6, 0, 8397, 1), 1, false},
        {"same high half, lower low half", MakeVersion(6, 0, 8397, 0), MakeVersion(6, 0, 8168, 0), 1, true},
        {"higher high half, lower low half", MakeVersion(6, 0, 8397, 0), MakeVersion(6, 1, 0, 0), 1, false},
        {"older installed", MakeVersion(6, 0, 8397, 0), MakeVersion(5, 0, 9000, 0), 1, true},
        {"no source on the medium", 0, MakeVersion(5, 0, 0, 0), 0, false},
        {"installed copy without version", MakeVersion(6, 0, 8397, 0), 1, 0, false},
    };
    for (const char *os : {"nt4", "win95"}) {
        for (const RuntimeCase &c : cases) {
            SetupMachine m(os);
            const std::string name = std::string(os) + ": " + c.name;
            const std::string system = SystemDir() + "\\MSVCRT.DLL";
            const std::string staged = SystemDir() + "\\MSVCRT.JEX";
            const std::string fresh = Dll(c.medium, "from the medium");
            if (c.medium != 0) m.Put("C:\\MEDIUM\\MSVCRT.DL_", Compressed(fresh));
            const std::string old = Dll(c.installed == 1 ? 0 : c.installed, "installed before");
            if (c.installed != 0) m.Put(system, old);

            EXPECT_EQ(UpdateRuntimeFile("MSVCRT"), c.result) << name;
            if (c.installed == 0) {
                EXPECT_EQ(m.Get(system), fresh) << name << ": expanded in place";
                EXPECT_FALSE(m.Exists(staged)) << name;
            } else {
                EXPECT_EQ(m.Get(system), old) << name << ": the system copy is never overwritten at once";
                if (c.medium != 0) {
                    EXPECT_EQ(m.Get(staged), fresh) << name << ": the staged copy stays";
                } else {
                    EXPECT_FALSE(m.Exists(staged)) << name << ": nothing staged without a source";
                }
            }
            const std::string pending = Scheduled();
            EXPECT_EQ(!pending.empty() && pending != "<no key>", c.scheduled) << name << ": " << pending;
            if (c.scheduled) {
                const win32::RestartReport report = win32::RestartMachine(m.machine());
                EXPECT_TRUE(report.failed.empty()) << name;
                EXPECT_EQ(m.Get(system), fresh) << name << ": replaced at the restart";
                EXPECT_FALSE(m.Exists(staged)) << name;
            }
        }
    }
}

// Both libraries newer on Windows 95: one NUL entry, naming MSVCIRT (the
// second write replaces the first), and one rename per library.
TEST(RuntimeUpdate, BothNewerOnWindows95)
{
    SetupMachine m("win95");
    for (const char *lib : {"MSVCRT", "MSVCIRT"}) {
        m.Put(std::string("C:\\MEDIUM\\") + lib + ".DL_", Compressed(Dll(MakeVersion(6, 0, 8397, 0), lib)));
        m.Put(SystemDir() + "\\" + lib + ".DLL", Dll(MakeVersion(5, 0, 0, 0), lib));
    }
    EXPECT_EQ(UpdateRuntimeFiles(), 1);
    EXPECT_EQ(Scheduled(), "NUL=C:\\WINDOWS\\SYSTEM\\MSVCIRT.DLL|"
                            "C:\\WINDOWS\\SYSTEM\\MSVCRT.DLL=C:\\WINDOWS\\SYSTEM\\MSVCRT.JEX|"
                            "C:\\WINDOWS\\SYSTEM\\MSVCIRT.DLL=C:\\WINDOWS\\SYSTEM\\MSVCIRT.JEX|");
}

// On NT each library gets a delayed delete and a delayed rename.
TEST(RuntimeUpdate, BothNewerOnNt)
{
    SetupMachine m("nt4");
    for (const char *lib : {"MSVCRT", "MSVCIRT"}) {
        m.Put(std::string("C:\\MEDIUM\\") + lib + ".DL_", Compressed(Dll(MakeVersion(6, 0, 8397, 0), lib)));
        m.Put(SystemDir() + "\\" + lib + ".DLL", Dll(MakeVersion(5, 0, 0, 0), lib));
    }
    EXPECT_EQ(UpdateRuntimeFiles(), 1);
    // Pairs of source and target; the system folder as the machine spells it.
    EXPECT_EQ(Scheduled(), "\\??\\C:\\WINNT\\system32\\MSVCRT.DLL||"
                            "\\??\\C:\\WINNT\\system32\\MSVCRT.JEX|!\\??\\C:\\WINNT\\system32\\MSVCRT.DLL|"
                            "\\??\\C:\\WINNT\\system32\\MSVCIRT.DLL||"
                            "\\??\\C:\\WINNT\\system32\\MSVCIRT.JEX|!\\??\\C:\\WINNT\\system32\\MSVCIRT.DLL|");
}

}  // namespace
