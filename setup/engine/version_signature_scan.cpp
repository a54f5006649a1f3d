// The scan reads the file in chunks of one buffer and looks for the magic
// with a matcher whose state (how many magic bytes matched so far) carries
// from one chunk to the next, so a magic that straddles two chunks is found.
//
// The magic "jExSiG" has its first byte 'j' nowhere else, so the matcher
// needs no failure table: after a mismatch the state is 1 if the mismatching
// byte is itself 'j', otherwise 0. Between candidates the scan looks 16 bytes
// at a time for a 'j' with a 'G' five bytes on (the magic's first and last
// bytes), which random or executable data almost never has, so the scan
// costs little more than the read that brought the chunk in. Only the last
// five bytes of a chunk, where a magic may begin and run into the next one,
// are matched byte by byte.
#include "setup/engine/version_signature_scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/version_signature.h"
#include "platform/win32/kernel32/io.h"

namespace {

constexpr unsigned int kFirstBufferSize = 65000;
constexpr unsigned int kBufferStep = 100;

#if defined(__x86_64__)
// The same search as FindCandidate, 32 bytes at a time, for processors with
// AVX2. Returns the index where it stopped: a candidate, or the first index
// it could not test because fewer than 64 bytes remain before `limit`.
__attribute__((target("avx2"))) std::size_t FindCandidateAvx2(const std::uint8_t *data,
                                                              std::size_t from, std::size_t limit)
{
    constexpr std::size_t kLast = VERSION_SIGNATURE_MAGIC_SIZE - 1;
    const __m256i first = _mm256_set1_epi8(static_cast<char>(VERSION_SIGNATURE_MAGIC[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(VERSION_SIGNATURE_MAGIC[kLast]));
    while (from + 64 <= limit) {
        const auto *p = reinterpret_cast<const __m256i *>(data + from);
        const auto *q = reinterpret_cast<const __m256i *>(data + from + kLast);
        __m256i h0 = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p), first),
                                      _mm256_cmpeq_epi8(_mm256_loadu_si256(q), last));
        __m256i h1 = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), first),
            _mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + from + 32 + kLast)),
                last));
        if (!_mm256_testz_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h0, h1))) {
            std::uint64_t all =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(h0)) |
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(h1)))
                 << 32);
            return from + static_cast<std::size_t>(__builtin_ctzll(all));
        }
        from += 64;
    }
    return from;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// Returns the first index p in [from, limit) with data[p] == 'j' and
// data[p + 5] == 'G', or `limit` when there is none. The caller guarantees
// that data[limit + 4] is readable.
std::size_t FindCandidate(const std::uint8_t *data, std::size_t from, std::size_t limit)
{
    constexpr std::size_t kLast = VERSION_SIGNATURE_MAGIC_SIZE - 1;
#if defined(__x86_64__)
    if (kHaveAvx2) {
        from = FindCandidateAvx2(data, from, limit);
        if (from + 64 <= limit) {
            return from;  // a candidate
        }
    }
    const __m128i first = _mm_set1_epi8(static_cast<char>(VERSION_SIGNATURE_MAGIC[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(VERSION_SIGNATURE_MAGIC[kLast]));
    auto mask16 = [&](std::size_t at) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at + kLast));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    };
    while (from + 64 <= limit) {
        unsigned m0 = mask16(from), m1 = mask16(from + 16), m2 = mask16(from + 32),
                 m3 = mask16(from + 48);
        if ((m0 | m1 | m2 | m3) != 0) {
            std::uint64_t all = m0 | (m1 << 16) | (static_cast<std::uint64_t>(m2) << 32) |
                                (static_cast<std::uint64_t>(m3) << 48);
            return from + static_cast<std::size_t>(__builtin_ctzll(all));
        }
        from += 64;
    }
    while (from + 16 <= limit) {
        if (unsigned m = mask16(from)) {
            return from + static_cast<std::size_t>(__builtin_ctz(m));
        }
        from += 16;
    }
#endif
    for (; from < limit; ++from) {
        if (data[from] == VERSION_SIGNATURE_MAGIC[0] &&
            data[from + kLast] == VERSION_SIGNATURE_MAGIC[kLast]) {
            return from;
        }
    }
    return limit;
}

// Advances the match over `data[0..length)`. `matched` is the number of magic
// bytes matched before data[0] and is updated. Returns the index just past
// the magic's last byte on a complete match, or `length` when the chunk ends
// first.
std::size_t ScanChunk(const std::uint8_t *data, std::size_t length, std::size_t &matched)
{
    std::size_t i = 0;
    while (i < length) {
        if (matched == 0) {
            if (length - i >= VERSION_SIGNATURE_MAGIC_SIZE) {
                // Where a whole magic still fits, test candidates at once.
                std::size_t limit = length - (VERSION_SIGNATURE_MAGIC_SIZE - 1);
                std::size_t p = FindCandidate(data, i, limit);
                if (p < limit) {
                    if (std::memcmp(data + p, VERSION_SIGNATURE_MAGIC,
                                    VERSION_SIGNATURE_MAGIC_SIZE) == 0) {
                        matched = VERSION_SIGNATURE_MAGIC_SIZE;
                        return p + VERSION_SIGNATURE_MAGIC_SIZE;
                    }
                    i = p + 1;
                    continue;
                }
                i = limit;
            }
            const void *hit = std::memchr(data + i, VERSION_SIGNATURE_MAGIC[0], length - i);
            if (hit == nullptr) {
                return length;
            }
            i = static_cast<std::size_t>(static_cast<const std::uint8_t *>(hit) - data) + 1;
            matched = 1;
            continue;
        }
        if (data[i] == VERSION_SIGNATURE_MAGIC[matched]) {
            ++i;
            if (++matched == VERSION_SIGNATURE_MAGIC_SIZE) {
                return i;
            }
        } else {
            // Only the first magic byte can restart a match; re-examine this
            // byte as a possible start.
            matched = 0;
        }
    }
    return length;
}

}  // namespace

bool ReadVersionSignature(const char *path, std::uint8_t *record)
{
    // A read buffer as large as memory allows, from 65000 bytes down in steps
    // of 100 while it stays larger than one record.
    unsigned int bufferSize = kFirstBufferSize;
    auto *buffer = static_cast<std::uint8_t *>(std::malloc(bufferSize));
    while (buffer == nullptr && bufferSize - kBufferStep > VERSION_SIGNATURE_SIZE) {
        bufferSize -= kBufferStep;
        buffer = static_cast<std::uint8_t *>(std::malloc(bufferSize));
    }
    if (buffer == nullptr) {
        return false;
    }

    int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        std::free(buffer);
        return false;
    }

    std::uint8_t found[VERSION_SIGNATURE_SIZE];
    bool haveRecord = false;
    std::size_t matched = 0;
    long nextOffset = 0;  // file offset of the byte after the last one examined
    for (;;) {
        int got = _read(fd, buffer, bufferSize);
        if (got <= 0) {
            break;
        }
        std::size_t length = static_cast<std::size_t>(got);
        std::size_t end = ScanChunk(buffer, length, matched);
        nextOffset += static_cast<long>(end);
        if (matched == VERSION_SIGNATURE_MAGIC_SIZE) {
            long magicOffset = nextOffset - static_cast<long>(VERSION_SIGNATURE_MAGIC_SIZE);
            if (end >= VERSION_SIGNATURE_MAGIC_SIZE && length - end >= VERSION_SIGNATURE_SIZE) {
                // The chunk holds the whole record after the magic.
                std::memcpy(found, buffer + end - VERSION_SIGNATURE_MAGIC_SIZE,
                            VERSION_SIGNATURE_SIZE);
                haveRecord = true;
            } else if (_lseek(fd, magicOffset, SEEK_SET) == magicOffset) {
                // The record runs past the chunk, or the magic began in the
                // previous one: read it again from the file. A file that ends
                // before the record does holds no record.
                haveRecord = _read(fd, found, VERSION_SIGNATURE_SIZE) ==
                             static_cast<int>(VERSION_SIGNATURE_SIZE);
            }
            break;
        }
        if (length < bufferSize) {
            break;  // end of file without a match
        }
    }

    _close(fd);
    std::free(buffer);
    if (haveRecord) {
        std::memcpy(record, found, VERSION_SIGNATURE_SIZE);
    }
    return haveRecord;
}
