#include "platform/win32/lz32/szdd_compress.h"

#include <algorithm>
#include <memory>

#include "platform/win32/lz32/szdd_format.h"

namespace win32::lz {
namespace {

constexpr unsigned kHashBits = 15;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kMaxDistance = kWindowSize - 1;
// How many earlier positions with the same hash are tried per byte.
constexpr unsigned kMaxChain = 128;

inline unsigned Hash3(const std::uint8_t *p)
{
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Hash chains over the last 4096 positions: head[h] is the newest position
// with hash h, prev[p % 4096] the one before p.
class MatchFinder {
public:
    MatchFinder() : head_(new std::int64_t[kHashSize]), prev_(new std::int64_t[kWindowSize])
    {
        std::fill(head_.get(), head_.get() + kHashSize, -1);
    }

    void Insert(const std::uint8_t *data, std::size_t size, std::size_t pos)
    {
        if (size - pos < kMinMatch) {
            return;
        }
        unsigned h = Hash3(data + pos);
        prev_[pos & kWindowMask] = head_[h];
        head_[h] = static_cast<std::int64_t>(pos);
    }

    // The longest earlier match for `pos` within reach, 0 when none of at
    // least kMinMatch bytes.
    unsigned Find(const std::uint8_t *data, std::size_t size, std::size_t pos,
                  std::size_t &from) const
    {
        std::size_t limit = std::min<std::size_t>(kMaxMatch, size - pos);
        if (limit < kMinMatch) {
            return 0;
        }
        unsigned best = 0;
        std::int64_t cand = head_[Hash3(data + pos)];
        for (unsigned depth = 0; cand >= 0 && depth < kMaxChain; ++depth) {
            std::size_t c = static_cast<std::size_t>(cand);
            if (pos - c > kMaxDistance) {
                break;
            }
            if (data[c + best] == data[pos + best]) {
                unsigned len = 0;
                while (len < limit && data[c + len] == data[pos + len]) {
                    ++len;
                }
                if (len > best) {
                    best = len;
                    from = c;
                    if (len == limit) {
                        break;
                    }
                }
            }
            cand = prev_[c & kWindowMask];
        }
        return best >= kMinMatch ? best : 0;
    }

private:
    std::unique_ptr<std::int64_t[]> head_;
    std::unique_ptr<std::int64_t[]> prev_;
};

}  // namespace

bool SzddCompress(const std::uint8_t *data, std::size_t size, std::uint8_t lastChar,
                  std::vector<std::uint8_t> &out)
{
    out.clear();
    if (size > kSzddMaxExpandedSize) {
        return false;
    }
    out.reserve(kSzddHeaderSize + size + size / 8 + 2);
    out.resize(kSzddHeaderSize);
    WriteSzddHeader(out.data(), lastChar, static_cast<std::uint32_t>(size));

    MatchFinder finder;
    std::size_t controlAt = 0;
    unsigned bit = 8;  // bits used of the current control byte
    std::size_t pos = 0;
    while (pos < size) {
        if (bit == 8) {
            controlAt = out.size();
            out.push_back(0);
            bit = 0;
        }
        std::size_t from = 0;
        unsigned len = finder.Find(data, size, pos, from);
        if (len == 0) {
            out[controlAt] |= static_cast<std::uint8_t>(1u << bit);
            out.push_back(data[pos]);
            finder.Insert(data, size, pos);
            ++pos;
        } else {
            unsigned windowPos = static_cast<unsigned>((kWindowStart + from) & kWindowMask);
            out.push_back(static_cast<std::uint8_t>(windowPos & 0xFF));
            out.push_back(static_cast<std::uint8_t>(((windowPos >> 4) & 0xF0) | (len - kMinMatch)));
            for (unsigned i = 0; i < len; ++i) {
                finder.Insert(data, size, pos + i);
            }
            pos += len;
        }
        ++bit;
    }
    return true;
}

std::string CompressedName(const std::string &name)
{
    std::size_t slash = name.find_last_of("\\/");
    std::size_t dot = name.rfind('.');
    if (name.empty() || dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return name + "._";
    }
    if (dot == name.size() - 1) {
        return name + "_";
    }
    std::string result = name;
    result.back() = '_';
    return result;
}

}  // namespace win32::lz
