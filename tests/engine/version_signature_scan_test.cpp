// ReadVersionSignature on files built here: where the magic lies relative to
// the 65000-byte read chunks decides whether the record comes from the chunk
// or is read again, and the result must be the same either way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/version_signature.h"
#include "setup/engine/version_signature_scan.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kChunk = 65000;
constexpr std::uint8_t kPoison = 0xAB;

// Filler of pseudo-random bytes without 'j', so that no magic appears by
// chance, but with every other byte value, partial magics included below.
std::vector<std::uint8_t> Filler(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t &b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
        if (b == 'j') {
            b = 'J';
        }
    }
    return bytes;
}

// A record with a recognisable body: byte i (after the magic) is i + tag.
std::vector<std::uint8_t> Record(std::uint8_t tag)
{
    std::vector<std::uint8_t> r(VERSION_SIGNATURE_SIZE);
    std::memcpy(r.data(), "jExSiG", 6);
    for (std::size_t i = 6; i < r.size(); ++i) {
        r[i] = static_cast<std::uint8_t>(i + tag);
    }
    return r;
}

void Put(std::vector<std::uint8_t> &file, std::size_t at, const std::vector<std::uint8_t> &bytes)
{
    if (file.size() < at + bytes.size()) {
        file.resize(at + bytes.size());
    }
    std::memcpy(file.data() + at, bytes.data(), bytes.size());
}

void PutText(std::vector<std::uint8_t> &file, std::size_t at, const char *text)
{
    Put(file, at, std::vector<std::uint8_t>(text, text + std::strlen(text)));
}

struct ScanCase {
    const char *name;
    std::vector<std::uint8_t> file;
    bool found;
    std::vector<std::uint8_t> record;  // expected when found
};

std::vector<ScanCase> Cases()
{
    std::vector<ScanCase> cases;
    auto add = [&](const char *name, std::vector<std::uint8_t> file, bool found,
                   std::vector<std::uint8_t> record = {}) {
        cases.push_back({name, std::move(file), found, std::move(record)});
    };

    {
        auto f = Filler(3 * kChunk + 17, 1);
        PutText(f, 100, "jExSi");            // five of six bytes
        PutText(f, kChunk - 3, "jEx");      // a partial magic at a chunk's end
        PutText(f, 2 * kChunk - 1, "jExSiX");
        add("no magic", f, false);
    }
    {
        auto f = Filler(200000, 2);
        Put(f, 1000, Record(1));
        add("record inside the first chunk", f, true, Record(1));
    }
    {
        auto f = Filler(200000, 3);
        Put(f, kChunk - 3, Record(2));
        add("magic straddles the 65000-byte boundary", f, true, Record(2));
    }
    {
        auto f = Filler(200000, 4);
        Put(f, kChunk - 5, Record(3));  // "j" alone ends the first chunk
        add("only the first magic byte in the first chunk", f, true, Record(3));
    }
    {
        auto f = Filler(200000, 5);
        Put(f, kChunk - 6, Record(4));  // the whole magic ends the chunk
        add("magic ends the first chunk exactly", f, true, Record(4));
    }
    {
        auto f = Filler(200000, 6);
        Put(f, kChunk - 50, Record(5));
        add("record within the last 80 bytes of a chunk", f, true, Record(5));
    }
    {
        auto f = Filler(200000, 7);
        Put(f, kChunk - 87, Record(6));  // 81 bytes follow the magic's last byte
        add("record ends exactly 6 bytes before the chunk's end", f, true, Record(6));
    }
    {
        auto f = Filler(200000, 8);
        Put(f, kChunk, Record(7));
        add("magic starts the second chunk", f, true, Record(7));
    }
    {
        auto f = Filler(300000, 9);
        PutText(f, kChunk - 5, "jExSi");  // a partial magic carried into a mismatch
        PutText(f, kChunk, "jExSiG");     // ...whose mismatching byte starts the real one
        Put(f, kChunk, Record(8));
        add("partial magic across a boundary, then the real one", f, true, Record(8));
    }
    {
        auto f = Filler(200000, 10);
        Put(f, 5000, Record(9));
        Put(f, 90000, Record(10));
        add("two records: the first counts", f, true, Record(9));
    }
    {
        auto f = Filler(2000, 11);
        f[499] = 'j';
        Put(f, 500, Record(11));
        add("jjExSiG: the record starts at the second j", f, true, Record(11));
    }
    {
        auto f = Filler(2000, 12);
        PutText(f, 300, "jExSjExSiG");
        Put(f, 304, Record(12));
        add("a broken magic followed at once by a whole one", f, true, Record(12));
    }
    add("file is exactly one record", Record(13), true, Record(13));
    {
        auto f = Filler(1000, 14);
        Put(f, 960, Record(14));  // only 40 of 81 bytes in the file
        f.resize(1000);
        add("file ends 40 bytes after the magic", f, false);
    }
    {
        auto f = Filler(kChunk, 15);  // exactly one chunk, record cut short
        Put(f, kChunk - 80, Record(15));
        f.resize(kChunk);
        add("record cut by the end of a one-chunk file", f, false);
    }
    add("empty file", {}, false);
    return cases;
}

TEST(ReadVersionSignature, FindsTheFirstRecordWhereverItLies)
{
    jex::test::TempDir dir;
    int index = 0;
    for (const ScanCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        std::string path = dir.Write("case" + std::to_string(index++) + ".bin", c.file);
        std::uint8_t out[VERSION_SIGNATURE_SIZE + 1];
        std::memset(out, kPoison, sizeof out);

        bool found = ReadVersionSignature(path.c_str(), out);

        ASSERT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(std::vector<std::uint8_t>(out, out + VERSION_SIGNATURE_SIZE), c.record);
        } else {
            for (std::size_t i = 0; i < VERSION_SIGNATURE_SIZE; ++i) {
                ASSERT_EQ(out[i], kPoison) << "byte " << i << " written on failure";
            }
        }
        EXPECT_EQ(out[VERSION_SIGNATURE_SIZE], kPoison) << "wrote past the 81 bytes";
    }
}

TEST(ReadVersionSignature, MissingFileOrFolderIsFalseAndLeavesTheBuffer)
{
    jex::test::TempDir dir;
    for (const std::string &path : {dir.File("absent.exe"), dir.File("no/such/dir/a.exe"), dir.path()}) {
        SCOPED_TRACE(path);
        std::uint8_t out[VERSION_SIGNATURE_SIZE];
        std::memset(out, kPoison, sizeof out);
        EXPECT_FALSE(ReadVersionSignature(path.c_str(), out));
        for (std::uint8_t b : out) {
            ASSERT_EQ(b, kPoison);
        }
    }
}

}  // namespace
