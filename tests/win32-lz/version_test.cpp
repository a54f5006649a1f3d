// Version resources read back from files our PE writer makes: the fixed
// information of PE32 and PE32+ files, texts and translation values, the
// buffer rules, and malformed files refused without reading out of bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/version/le_bytes.h"
#include "platform/win32/version/pe_writer.h"
#include "platform/win32/version/winver.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using win32::version::MakeVersion;

win32::pe::PeImageSpec DllSpec(bool pe32Plus, std::uint64_t fileVersion)
{
    win32::pe::PeImageSpec spec;
    spec.pe32Plus = pe32Plus;
    spec.data = {'s', 'a', 'm', 'p', 'l', 'e', 0};
    win32::version::VersionInfo info;
    info.fileVersion = fileVersion;
    info.productVersion = MakeVersion(6, 0, 0, 0);
    info.strings = {{"CompanyName", "JEX sample"}, {"FileVersion", "6.00.8397.0"}};
    spec.version = info;
    return spec;
}

// Reads the fixed information of a file the way the installer does.
bool FileVersion(const std::string &path, std::uint64_t &version)
{
    DWORD handle = 0xDEADBEEF;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0) {
        return false;
    }
    std::vector<std::uint8_t> block(size, 0xCC);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
        return false;
    }
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", &value, &length)) {
        return false;
    }
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    auto *fixed = static_cast<const std::uint8_t *>(value);
    EXPECT_EQ(win32::le::Get32(fixed), VS_FFI_SIGNATURE);
    version = std::uint64_t{win32::le::Get32(fixed + 8)} << 32 | win32::le::Get32(fixed + 12);
    return true;
}

TEST(VersionInfo, FixedInfoOfPe32AndPe32Plus)
{
    struct {
        const char *name;
        bool pe32Plus;
        bool dll;
        std::uint64_t version;
    } cases[] = {
        {"PE32 DLL", false, true, MakeVersion(6, 0, 8397, 0)},
        {"PE32+ DLL", true, true, MakeVersion(6, 1, 7601, 17514)},
        {"PE32 program", false, false, MakeVersion(2, 31, 0, 1)},
        {"PE32+ program, high halves only", true, false, MakeVersion(0xFFFF, 0xFFFF, 0, 0)},
    };
    jex::test::TempDir dir;
    for (const auto &c : cases) {
        win32::pe::PeImageSpec spec = DllSpec(c.pe32Plus, c.version);
        spec.dll = c.dll;
        std::string path = dir.Write("file.bin", win32::pe::BuildPeImage(spec));
        std::uint64_t version = 0;
        ASSERT_TRUE(FileVersion(path, version)) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
    }
}

TEST(VersionInfo, TextsAndTranslation)
{
    jex::test::TempDir dir;
    std::string path = dir.Write("a.dll", win32::pe::BuildPeImage(DllSpec(false, MakeVersion(1, 2, 3, 4))));
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    struct {
        const char *path;
        const char *text;  // nullptr for a binary value or a missing one
        bool found;
    } cases[] = {
        {"\\StringFileInfo\\040904E4\\CompanyName", "JEX sample", true},
        {"\\stringfileinfo\\040904e4\\fileversion", "6.00.8397.0", true},
        {"\\StringFileInfo\\040904E4\\ProductName", nullptr, false},
        {"\\StringFileInfo\\04070000\\CompanyName", nullptr, false},
        {"\\Nothing", nullptr, false},
    };
    for (const auto &c : cases) {
        void *value = reinterpret_cast<void *>(0x1);
        UINT length = 12345;
        BOOL ok = VerQueryValueA(block.data(), c.path, &value, &length);
        EXPECT_EQ(ok != FALSE, c.found) << c.path;
        if (c.found) {
            EXPECT_STREQ(static_cast<const char *>(value), c.text) << c.path;
            EXPECT_EQ(length, std::strlen(c.text) + 1) << c.path;
        } else {
            EXPECT_EQ(value, reinterpret_cast<void *>(0x1)) << c.path;
            EXPECT_EQ(length, 12345u) << c.path;
        }
    }
    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(win32::le::Get32(static_cast<const std::uint8_t *>(value)), 0x04E40409u);
}

TEST(VersionInfo, BufferRules)
{
    jex::test::TempDir dir;
    std::string path = dir.Write("a.dll", win32::pe::BuildPeImage(DllSpec(true, MakeVersion(1, 0, 0, 0))));
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size, 0xCC);
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(block[0], 0xCC) << "nothing written into a short buffer";
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size, nullptr));
}

TEST(VersionInfo, FilesWithoutAVersionResource)
{
    jex::test::TempDir dir;
    win32::pe::PeImageSpec bare;
    bare.data = {1, 2, 3};
    struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"PE without resources", win32::pe::BuildPeImage(bare)},
        {"text file", Bytes(300, 'x')},
        {"empty file", {}},
        {"MZ only", {'M', 'Z'}},
    };
    for (const auto &c : cases) {
        std::string path = dir.Write("f", c.file);
        DWORD handle = 7;
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), &handle), 0u) << c.name;
        std::uint8_t buffer[64];
        EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, sizeof(buffer), buffer)) << c.name;
    }
    EXPECT_EQ(GetFileVersionInfoSizeA(dir.File("missing").c_str(), nullptr), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
}

// Offsets of fields in a PE32 file from our writer.
constexpr std::size_t kPe = 0x80;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kSections = kOptional + 224;

std::size_t RsrcRaw(const Bytes &file)
{
    // .text, .data, .rsrc: the third section header.
    return win32::le::Get32(&file[kSections + 2 * 40 + 20]);
}

TEST(VersionInfo, MalformedFilesAreRefused)
{
    const Bytes good = win32::pe::BuildPeImage(DllSpec(false, MakeVersion(1, 2, 3, 4)));
    const std::size_t rsrc = RsrcRaw(good);
    const std::size_t block = rsrc + 3 * 24 + 16;  // the version block after the tree
    struct Patch {
        const char *name;
        std::size_t at;
        std::uint32_t value;
        int width;  // 1, 2 or 4 bytes
        bool fixedInfoOnly;  // the size call still succeeds; the "\" query fails
    } patches[] = {
        {"e_lfanew past the end", 0x3C, 0x7FFFFFF0, 4, false},
        {"PE signature", kPe, 'X', 1, false},
        {"optional header magic", kOptional, 0x107, 2, false},
        {"optional header too short", kPe + 20, 20, 2, false},
        {"too many sections", kPe + 6, 200, 2, false},
        {"directory count 2", kOptional + 92, 2, 4, false},
        {"resource RVA outside every section", kOptional + 96 + 16, 0x900000, 4, false},
        {"resource RVA wraps", kOptional + 96 + 16, 0xFFFFFFF0, 4, false},
        {"section raw size cut", kSections + 2 * 40 + 16, 8, 4, false},
        {"root id entries huge", rsrc + 14, 0xFFFF, 2, false},
        {"type is not version", rsrc + 16, 3, 4, false},
        {"type entry not a subdirectory", rsrc + 20, 24, 4, false},
        {"name entry outside the tree", rsrc + 24 + 20, 0x8000F000, 4, false},
        {"language entry is a subdirectory", rsrc + 48 + 20, 0x80000000u | 72, 4, false},
        {"data RVA outside", rsrc + 72, 0x50000, 4, false},
        {"data size huge", rsrc + 76, 0x7FFFFFFF, 4, false},
        {"data size zero", rsrc + 76, 0, 4, false},
        {"block length beyond data", block, 0xFFF0, 2, false},
        {"block length below header", block, 3, 2, false},
        {"root key misspelt", block + 6, 'W', 2, false},
        {"fixed info signature", block + 40, 0x12345678, 4, true},
        {"fixed info value short", block + 2, 40, 2, true},
    };
    jex::test::TempDir dir;
    for (const Patch &p : patches) {
        Bytes file = good;
        for (int i = 0; i < p.width; ++i) {
            file[p.at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p.value >> (8 * i));
        }
        std::string path = dir.Write("bad.dll", file);
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        if (!p.fixedInfoOnly) {
            EXPECT_EQ(size, 0u) << p.name;
            continue;
        }
        ASSERT_GT(size, 0u) << p.name;
        std::vector<std::uint8_t> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data())) << p.name;
        void *value = nullptr;
        UINT length = 0;
        EXPECT_FALSE(VerQueryValueA(info.data(), "\\", &value, &length)) << p.name;
    }
    // Every cut of the file before the end of the version block is refused;
    // the padding behind it is not needed.
    const std::size_t blockEnd = block + win32::le::Get16(&good[block]);
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        std::string path = dir.Write("cut.dll", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        EXPECT_EQ(size != 0, cut >= blockEnd) << "cut at " << cut;
    }
}

// An independent reader of PE files, when binutils is there: objdump must
// see our image as a PE with a resource directory.
TEST(PeWriter, ObjdumpReadsOurImages)
{
    if (std::system("command -v objdump >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "objdump not found (Debian package binutils)";
    }
    jex::test::TempDir dir;
    for (bool plus : {false, true}) {
        std::string path = dir.Write(plus ? "x64.dll" : "x86.dll",
                                     win32::pe::BuildPeImage(DllSpec(plus, MakeVersion(1, 0, 0, 0))));
        std::string out = dir.File("objdump.txt");
        int rc = std::system(("objdump -p '" + path + "' > '" + out + "' 2>&1").c_str());
        std::vector<std::uint8_t> text = jex::test::ReadFileBytes(out);
        std::string dump(text.begin(), text.end());
        if (rc != 0 && dump.find("file format not recognized") != std::string::npos) {
            GTEST_SKIP() << "this objdump has no PE support";
        }
        ASSERT_EQ(rc, 0) << dump;
        EXPECT_NE(dump.find(plus ? "pei-x86-64" : "pei-i386"), std::string::npos) << dump;
        EXPECT_NE(dump.find("Resource Directory"), std::string::npos) << dump;
        EXPECT_NE(dump.find("Magic\t\t\t") , std::string::npos) << dump;
    }
}

}  // namespace
